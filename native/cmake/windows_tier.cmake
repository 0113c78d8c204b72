# The Windows test tier: the program cross-built with the toolchain file
# mingw-w64-x86_64.cmake and run under Wine. Every source of the program is
# built: the subsystems and the Win32 layer, linked into the tier's tests,
# and the wx window glue (main.cpp, tray_app.cpp, page_files.cpp) linked
# into the windowed program against wxWidgets' own MSW build. The program
# shows no page (page_view_none.cpp): its WebView2 view, page_view_edge.cpp,
# needs the WebView2 SDK (not in Debian) and a wx built with the Edge
# backend. It is compiled (not linked) when VELMORA_WEBVIEW2_INCLUDE names a
# folder holding the SDK's WebView2.h. Included by the top-level
# CMakeLists.txt when VELMORA_WINDOWS_TIER is on; builds nothing else.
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

# Every console program of the tier has wmain as its entry point; the
# windowed program has wx's WinMain (see below).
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

# The libraries Debian has no MinGW-w64 build of, cross-built from Debian's
# source packages by scripts/build-mingw-deps (static, cached outside the
# clone): wxWidgets for MSW, libpng, OpenSSL, libcurl, libarchive, Brotli.
# zlib is Debian's own MinGW build (libz-mingw-w64-dev).
set(VELMORA_MINGW_DEPS "" CACHE PATH "Prefix of the MinGW-w64 libraries (printed by scripts/build-mingw-deps)")
if(NOT EXISTS "${VELMORA_MINGW_DEPS}/.complete")
  message(FATAL_ERROR "VELMORA_MINGW_DEPS (\"${VELMORA_MINGW_DEPS}\") is not a finished build of "
    "scripts/build-mingw-deps; run it (scripts/setup does) and pass the prefix it prints")
endif()
set(deps ${VELMORA_MINGW_DEPS})
set(mingw_zlib /usr/x86_64-w64-mingw32/lib/libz.a)

add_library(velmora_mingw_openssl INTERFACE)
target_include_directories(velmora_mingw_openssl SYSTEM INTERFACE ${deps}/include)
target_link_libraries(velmora_mingw_openssl INTERFACE ${deps}/lib/libssl.a ${deps}/lib/libcrypto.a
  ws2_32 crypt32 advapi32 user32 bcrypt)

add_library(velmora_mingw_curl INTERFACE)
target_compile_definitions(velmora_mingw_curl INTERFACE CURL_STATICLIB)
target_link_libraries(velmora_mingw_curl INTERFACE ${deps}/lib/libcurl.a velmora_mingw_openssl ${mingw_zlib}
  ws2_32 crypt32 iphlpapi)

add_library(velmora_mingw_archive INTERFACE)
target_compile_definitions(velmora_mingw_archive INTERFACE LIBARCHIVE_STATIC)
target_include_directories(velmora_mingw_archive SYSTEM INTERFACE ${deps}/include)
target_link_libraries(velmora_mingw_archive INTERFACE ${deps}/lib/libarchive.a ${deps}/lib/libzstd.a
  ${deps}/lib/libbz2.a ${mingw_zlib} bcrypt)

add_library(velmora_mingw_brotli INTERFACE)
target_include_directories(velmora_mingw_brotli SYSTEM INTERFACE ${deps}/include)
target_link_libraries(velmora_mingw_brotli INTERFACE ${deps}/lib/libbrotlidec.a ${deps}/lib/libbrotlicommon.a)

# wxWidgets' MSW build, as its wx-config describes it.
set(wx_config ${deps}/bin/wx-config)
execute_process(COMMAND sh ${wx_config} --static=yes --cxxflags
  OUTPUT_VARIABLE wx_cxxflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND sh ${wx_config} --static=yes --libs webview,net,core,base
  OUTPUT_VARIABLE wx_libs OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(wx_cxxflags UNIX_COMMAND "${wx_cxxflags}")
separate_arguments(wx_libs UNIX_COMMAND "${wx_libs}")
set(wx_include_dirs)
set(wx_options)
foreach(flag IN LISTS wx_cxxflags)
  if(flag MATCHES "^-I(.*)")
    list(APPEND wx_include_dirs ${CMAKE_MATCH_1})
  else()
    list(APPEND wx_options ${flag})
  endif()
endforeach()
add_library(velmora_mingw_wx INTERFACE)
target_include_directories(velmora_mingw_wx SYSTEM INTERFACE ${wx_include_dirs})
target_compile_options(velmora_mingw_wx INTERFACE ${wx_options})
target_link_libraries(velmora_mingw_wx INTERFACE ${wx_libs})

# --- which source goes where ---------------------------------------------------
file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} src/*.cpp)
list(FILTER all_sources EXCLUDE REGEX "^src/platform/linux/")
# The wx window glue goes into the windowed program only; of the page views,
# the one that shows no page.
set(window_sources
  src/main/main.cpp
  src/main/page_files.cpp
  src/main/page_view_none.cpp
  src/main/tray_app.cpp)
list(REMOVE_ITEM all_sources ${window_sources} src/main/page_view_edge.cpp src/main/page_view_gtk.cpp)
set(common_sources ${all_sources})
list(FILTER common_sources INCLUDE REGEX "^src/common/")
set(platform_sources ${all_sources})
list(FILTER platform_sources INCLUDE REGEX "^src/platform/")
set(core_sources ${all_sources})
list(FILTER core_sources EXCLUDE REGEX "^src/(common|platform)/")

# --- common ----------------------------------------------------------------------
add_library(velmora_common STATIC ${common_sources})
target_include_directories(velmora_common PUBLIC src)
target_link_libraries(velmora_common PUBLIC velmora_host_headers Threads::Threads ws2_32 mswsock
  velmora_mingw_curl velmora_mingw_openssl)
if(VELMORA_DEV_ENDPOINTS)
  target_compile_definitions(velmora_common PRIVATE VELMORA_DEV_ENDPOINTS)
endif()
# The HTTPS client's built-in root certificates, as in the native build.
include(${CMAKE_CURRENT_LIST_DIR}/tls_roots.cmake)
target_link_libraries(velmora_common PUBLIC velmora_tls_roots)

# --- platform: the shared part and every Win32 body --------------------------------
add_library(velmora_platform STATIC ${platform_sources})
target_link_libraries(velmora_platform PUBLIC velmora_common ${VELMORA_WIN32_LIBS})
# The logging of common writes through the platform's files.
target_link_libraries(velmora_common PUBLIC velmora_platform)

# --- the subsystems and the shell's own logic -------------------------------------
# A static library: a program of the tier takes only the objects it uses.
add_library(velmora_core STATIC ${core_sources})
target_link_libraries(velmora_core PUBLIC velmora_platform velmora_mingw_archive velmora_mingw_brotli)
if(VELMORA_DEV_ENDPOINTS)
  target_compile_definitions(velmora_core PRIVATE VELMORA_DEV_ENDPOINTS)
endif()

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

# The page and the icons, embedded (Brotli-compressed by the build machine's
# brotli program) as in the native build.
find_program(BROTLI_PROGRAM brotli REQUIRED)
velmora_embed_page_assets(velmora_core)

# --- the windowed program -----------------------------------------------------------
# Laid out as installed, so the program finds the bot bridge beside it
# (binaries/node/node.exe, binaries/sidecar/src/index.js); the tests put a
# stand-in there.
set(VELMORA_TRAY_DIR ${CMAKE_BINARY_DIR}/tray)
add_executable(velmora-tray WIN32 ${window_sources} src/main/velmora-tray.rc)
# wx defines WinMain (always the ANSI entry point, also in its Unicode
# build), so this program is linked without -municode.
set_property(TARGET velmora-tray PROPERTY LINK_OPTIONS "")
target_link_libraries(velmora-tray PRIVATE velmora_core velmora_mingw_wx)
# The program's resource script carries wx's resources and its manifest.
target_compile_definitions(velmora-tray PRIVATE VELMORA_WX_RESOURCES)
if(VELMORA_DEV_ENDPOINTS)
  target_compile_definitions(velmora-tray PRIVATE VELMORA_DEV_ENDPOINTS)
endif()
set_source_files_properties(src/main/velmora-tray.rc PROPERTIES
  INCLUDE_DIRECTORIES "${CMAKE_CURRENT_SOURCE_DIR}/src;${CMAKE_CURRENT_SOURCE_DIR}/icons;${wx_include_dirs}")
set_target_properties(velmora-tray PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELMORA_TRAY_DIR})

# --- the WebView2 page view, compiled only ---------------------------------------
# With the SDK's headers (build/native/include of the Microsoft.Web.WebView2
# package), page_view_edge.cpp is compiled as MinGW-w64 sees it: the
# __uuidof of its interfaces, wx's private comptr.h from the prefix, the
# SDK's use of the wx and Windows headers; its library is checked for an
# interface whose IID MinGW-w64 would miss at the link. Nothing links it:
# this wx has no Edge backend, and the SDK's loader library is built for
# MSVC.
set(VELMORA_WEBVIEW2_INCLUDE "" CACHE PATH "Folder holding the WebView2 SDK's WebView2.h (compiles page_view_edge.cpp)")
if(VELMORA_WEBVIEW2_INCLUDE)
  if(NOT EXISTS "${VELMORA_WEBVIEW2_INCLUDE}/WebView2.h")
    message(FATAL_ERROR "VELMORA_WEBVIEW2_INCLUDE (\"${VELMORA_WEBVIEW2_INCLUDE}\") holds no WebView2.h")
  endif()
  # The SDK includes "EventToken.h"; MinGW-w64 names it eventtoken.h, and
  # this file system tells the two apart.
  find_path(VELMORA_MINGW_EVENTTOKEN_DIR eventtoken.h REQUIRED)
  set(webview2_case_headers ${CMAKE_BINARY_DIR}/webview2-case-headers)
  file(MAKE_DIRECTORY ${webview2_case_headers})
  file(CREATE_LINK ${VELMORA_MINGW_EVENTTOKEN_DIR}/eventtoken.h ${webview2_case_headers}/EventToken.h SYMBOLIC)
  add_library(velmora_edge_view STATIC src/main/page_view_edge.cpp)
  target_include_directories(velmora_edge_view SYSTEM PRIVATE ${VELMORA_WEBVIEW2_INCLUDE} ${webview2_case_headers})
  target_link_libraries(velmora_edge_view PRIVATE velmora_core velmora_mingw_wx)
  add_custom_command(TARGET velmora_edge_view POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:velmora_edge_view>
            -P ${CMAKE_CURRENT_LIST_DIR}/check_mingw_uuids.cmake
    VERBATIM)
  message(STATUS "page_view_edge.cpp: compiled against the WebView2 SDK in ${VELMORA_WEBVIEW2_INCLUDE}")
else()
  message(STATUS "page_view_edge.cpp: SKIPPED (no WebView2 SDK; VELMORA_WEBVIEW2_INCLUDE names its include folder)")
endif()

if(VELMORA_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
