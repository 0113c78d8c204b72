# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads), run
# under Wine: cmake -S native -B build-windows -G Ninja \
#   -DCMAKE_TOOLCHAIN_FILE=native/cmake/mingw-w64-x86_64.cmake -DVELMORA_WINDOWS_TIER=ON
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Only the MinGW sysroot; the host's /usr/include must never be searched.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained programs (no libstdc++/libgcc/winpthread DLLs beside them).
# The project adds -municode (wmain/wWinMain entry points) to its own programs;
# here it would break CMake's compiler check, whose test program has main().
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run through Wine (see wine-run.sh for the environment).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
