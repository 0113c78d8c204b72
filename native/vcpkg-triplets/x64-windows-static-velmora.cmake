# The libraries of the shipped Windows program: vcpkg's x64-windows-static
# (static libraries, static C runtime), with one change for wxWidgets.
#
# wxWebViewEdge reaches WebView2 through its loader. Built as the
# wxwidgets port's "webview" feature builds it (wxUSE_WEBVIEW_EDGE=ON,
# wxUSE_WEBVIEW_EDGE_STATIC left at OFF), wx loads WebView2Loader.dll at run
# time and, without that DLL beside the program, reports the Edge backend as
# unavailable; this triplet's webview2 port installs only the static loader
# (WebView2LoaderStatic.lib), so nothing would ship the DLL. With
# wxUSE_WEBVIEW_EDGE_STATIC=ON wx calls the loader's functions directly and
# asks the linker for WebView2LoaderStatic.lib (#pragma comment(lib) in
# src/msw/webview_edge.cpp), which the program links from the webview2 port.
# vcpkg_cmake_configure appends VCPKG_CMAKE_CONFIGURE_OPTIONS to a port's
# own options; it is set for the wxwidgets port only.
set(VCPKG_TARGET_ARCHITECTURE x64)
set(VCPKG_CRT_LINKAGE static)
set(VCPKG_LIBRARY_LINKAGE static)

if(PORT STREQUAL "wxwidgets")
  set(VCPKG_CMAKE_CONFIGURE_OPTIONS -DwxUSE_WEBVIEW_EDGE_STATIC=ON)
endif()
