# The Windows test tier: the Win32 platform layer and the core logic that needs
# no library missing from Debian's MinGW-w64, cross-built with the toolchain
# file mingw-w64-x86_64.cmake and tested under Wine. Included by the top-level
# CMakeLists.txt when VELMORA_WINDOWS_TIER is on; builds nothing else.
#
# To bring more code into the tier: add its Win32 body under src/platform/win32/
# (picked up by the glob below; add a system library to VELMORA_WIN32_LIBS if it
# needs one), its core sources to VELMORA_WINDOWS_CORE_SOURCES, and its tests to
# tests/windows/ (globbed) or, for a portable unit test, to the list in
# tests/windows/CMakeLists.txt.
if(NOT WIN32 OR NOT MINGW)
  message(FATAL_ERROR "VELMORA_WINDOWS_TIER needs the MinGW-w64 toolchain file: "
    "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake")
endif()

find_package(Threads REQUIRED)

# Every program of the tier has wmain/wWinMain as its entry point, like the product.
add_link_options(-municode)

set(VELMORA_WIN32_LIBS crypt32 advapi32 shell32 ole32 uuid bcrypt ws2_32 mswsock)

# Header-only libraries come from the build machine's Debian packages. Only
# their own folders are put on the include path (through links), never
# /usr/include itself, whose C headers would shadow MinGW's.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(dir nlohmann boost)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing (scripts/setup installs it)")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${host_headers}/${dir} SYMBOLIC)
endforeach()
add_library(velmora_host_headers INTERFACE)
target_include_directories(velmora_host_headers SYSTEM INTERFACE ${host_headers})
# Windows 10 API level; Asio wants to be told.
target_compile_definitions(velmora_host_headers INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)

# --- common --------------------------------------------------------------------
add_library(velmora_common STATIC
  src/common/json_read.cpp
  src/common/runtime.cpp
  src/common/settings.cpp
  src/common/text.cpp
  src/common/time.cpp)
target_include_directories(velmora_common PUBLIC src)
target_link_libraries(velmora_common PUBLIC velmora_host_headers Threads::Threads ws2_32 mswsock)
if(VELMORA_DEV_ENDPOINTS)
  target_compile_definitions(velmora_common PRIVATE VELMORA_DEV_ENDPOINTS)
endif()

# --- platform: every Win32 body ---------------------------------------------------
file(GLOB win32_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/win32/*.cpp)
add_library(velmora_platform STATIC
  src/platform/credentials.cpp
  src/platform/host.cpp
  src/platform/windows_cmdline.cpp
  ${win32_sources})
target_link_libraries(velmora_platform PUBLIC velmora_common ${VELMORA_WIN32_LIBS})

# --- core logic the tier covers ---------------------------------------------------
set(VELMORA_WINDOWS_CORE_SOURCES
  src/state/system_helpers.cpp
  src/account/claude_settings.cpp
  src/account/session.cpp
  src/account/session_commands.cpp
  src/commands/dispatcher.cpp
  src/commands/shell_commands.cpp)
add_library(velmora_core STATIC ${VELMORA_WINDOWS_CORE_SOURCES})
target_link_libraries(velmora_core PUBLIC velmora_platform)

# The release notes the shell commands answer with, embedded as in the
# native build.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/changelog_data.cpp
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/../CHANGELOG.md
          -DOUTPUT=${CMAKE_BINARY_DIR}/generated/changelog_data.cpp
          -DNAME=embedded_changelog -DNS=velmora::commands -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_text.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/../CHANGELOG.md ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_text.cmake
  COMMENT "Embedding CHANGELOG.md")
target_sources(velmora_core PRIVATE ${CMAKE_BINARY_DIR}/generated/changelog_data.cpp)

if(VELMORA_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
