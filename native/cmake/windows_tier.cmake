# The Windows test tier: every source of the program except its wx window
# glue, cross-built with the toolchain file mingw-w64-x86_64.cmake. What needs
# only the Win32 API and header-only libraries is linked and tested under
# Wine; the few sources that include a library Debian has no MinGW-w64 build
# of (libcurl, OpenSSL, libarchive, Brotli) are compiled against that
# library's Linux headers and never linked, which still catches what does not
# compile for Windows. Included by the top-level CMakeLists.txt when
# VELMORA_WINDOWS_TIER is on; builds nothing else.
#
# New sources are picked up by the globs below. Tests go in tests/windows/
# (globbed) or, for a portable unit test whose code links here, in the list
# in tests/windows/CMakeLists.txt.
if(NOT WIN32 OR NOT MINGW)
  message(FATAL_ERROR "VELMORA_WINDOWS_TIER needs the MinGW-w64 toolchain file: "
    "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake")
endif()

find_package(Threads REQUIRED)
enable_language(RC)

# Every program of the tier has wmain/wWinMain as its entry point, like the product.
add_link_options(-municode)

set(VELMORA_WIN32_LIBS crypt32 advapi32 shell32 ole32 uuid bcrypt ws2_32 mswsock winhttp version)

# Header-only libraries come from the build machine's Debian packages. Only
# their own folders are put on the include path (through links), never
# /usr/include itself, whose C headers would shadow MinGW's.
function(velmora_link_host_headers folder)
  foreach(entry IN LISTS ARGN)
    if(NOT EXISTS /usr/include/${entry})
      message(FATAL_ERROR "/usr/include/${entry} is missing (scripts/setup installs it)")
    endif()
    get_filename_component(name ${entry} NAME)
    file(CREATE_LINK /usr/include/${entry} ${folder}/${name} SYMBOLIC)
  endforeach()
endfunction()

set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
velmora_link_host_headers(${host_headers} nlohmann boost spdlog fmt)
add_library(velmora_host_headers INTERFACE)
target_include_directories(velmora_host_headers SYSTEM INTERFACE ${host_headers})
# Windows 10 API level; Asio wants to be told. spdlog and its fmt are used
# header-only.
target_compile_definitions(velmora_host_headers INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE
  FMT_HEADER_ONLY)

# The Linux headers of the libraries that are compiled against but not linked.
# Debian keeps the architecture's part of OpenSSL's and libcurl's headers in
# /usr/include/x86_64-linux-gnu; both halves are linked into one folder.
set(linux_headers ${CMAKE_BINARY_DIR}/linux-headers)
file(MAKE_DIRECTORY ${linux_headers}/openssl)
velmora_link_host_headers(${linux_headers} brotli archive.h archive_entry.h x86_64-linux-gnu/curl)
file(GLOB openssl_headers /usr/include/openssl/*.h /usr/include/x86_64-linux-gnu/openssl/*.h)
if(NOT openssl_headers)
  message(FATAL_ERROR "the OpenSSL headers are missing (scripts/setup installs libssl-dev)")
endif()
foreach(h IN LISTS openssl_headers)
  get_filename_component(name ${h} NAME)
  file(CREATE_LINK ${h} ${linux_headers}/openssl/${name} SYMBOLIC)
endforeach()
add_library(velmora_linux_headers INTERFACE)
target_include_directories(velmora_linux_headers SYSTEM INTERFACE ${linux_headers})
# libarchive and libcurl as static libraries would be, so their headers ask
# for no DLL import.
target_compile_definitions(velmora_linux_headers INTERFACE LIBARCHIVE_STATIC CURL_STATICLIB)

# --- which source goes where ---------------------------------------------------
file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} src/*.cpp)
list(FILTER all_sources EXCLUDE REGEX "^src/platform/linux/")
# The wx window glue: built only with wxWidgets (on Windows with MSVC and vcpkg).
list(REMOVE_ITEM all_sources
  src/main/main.cpp
  src/main/page_files.cpp
  src/main/page_view_edge.cpp
  src/main/page_view_gtk.cpp
  src/main/tray_app.cpp)
# Sources that include libcurl, OpenSSL, libarchive or Brotli: compiled,
# never linked.
set(compile_only_sources
  src/common/digest.cpp
  src/common/http.cpp
  src/common/md5.cpp
  src/feedback/feedback.cpp
  src/feishu/sidecar_sync.cpp
  src/main/assets.cpp)
foreach(f IN LISTS compile_only_sources)
  if(NOT f IN_LIST all_sources)
    message(FATAL_ERROR "${f} is listed as compiled only but is not a source of the program")
  endif()
endforeach()
list(REMOVE_ITEM all_sources ${compile_only_sources})
set(common_sources ${all_sources})
list(FILTER common_sources INCLUDE REGEX "^src/common/")
set(platform_sources ${all_sources})
list(FILTER platform_sources INCLUDE REGEX "^src/platform/")
set(core_sources ${all_sources})
list(FILTER core_sources EXCLUDE REGEX "^src/(common|platform)/")

# --- common ----------------------------------------------------------------------
add_library(velmora_common STATIC ${common_sources})
target_include_directories(velmora_common PUBLIC src)
target_link_libraries(velmora_common PUBLIC velmora_host_headers Threads::Threads ws2_32 mswsock)
if(VELMORA_DEV_ENDPOINTS)
  target_compile_definitions(velmora_common PRIVATE VELMORA_DEV_ENDPOINTS)
endif()

# --- platform: the shared part and every Win32 body --------------------------------
add_library(velmora_platform STATIC ${platform_sources})
target_link_libraries(velmora_platform PUBLIC velmora_common ${VELMORA_WIN32_LIBS})
# The logging of common writes through the platform's files.
target_link_libraries(velmora_common PUBLIC velmora_platform)

# --- the subsystems and the shell's own logic -------------------------------------
# A static library: a program of the tier takes only the objects it uses,
# so code that reaches the compile-only sources is built here but linked
# only where nothing pulls it in.
add_library(velmora_core STATIC ${core_sources})
target_link_libraries(velmora_core PUBLIC velmora_platform)
if(VELMORA_DEV_ENDPOINTS)
  target_compile_definitions(velmora_core PRIVATE VELMORA_DEV_ENDPOINTS)
endif()

add_library(velmora_compile_only OBJECT ${compile_only_sources})
target_link_libraries(velmora_compile_only PRIVATE velmora_common velmora_linux_headers)
# Only compiled: no optimisation or debug information to spend time on.
target_compile_options(velmora_compile_only PRIVATE -O0 -g0)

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
# The page's half of the bridge, which the bridge's code embeds.
velmora_embed_text(velmora_core ${CMAKE_CURRENT_SOURCE_DIR}/src/main/bridge_page.js bridge_page_js velmora::shell)

if(VELMORA_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
