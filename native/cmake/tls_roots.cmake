# The public root certificates the HTTPS client trusts, built into the
# program: a PEM bundle, by default Debian's ca-certificates
# (/etc/ssl/certs/ca-certificates.crt), read at build time into
# velmora::http::builtin_root_certificates(). A build on another system (the
# Windows program) names the bundle with -DVELMORA_CA_BUNDLE=<file>; taking
# Debian's keeps one root set for every system.
#
# velmora_tls_roots is a static library of its own: a test program may link
# its own definition of builtin_root_certificates() ahead of it (an object
# file of the program wins over an archive member), which is how the tests
# show that the built-in set is the one trusted.
set(_velmora_default_ca_bundle "")
if(EXISTS /etc/ssl/certs/ca-certificates.crt)
  set(_velmora_default_ca_bundle /etc/ssl/certs/ca-certificates.crt)
endif()
set(VELMORA_CA_BUNDLE "${_velmora_default_ca_bundle}" CACHE FILEPATH
  "PEM bundle of the public root certificates built into the HTTPS client")
if(NOT VELMORA_CA_BUNDLE OR NOT EXISTS "${VELMORA_CA_BUNDLE}")
  message(FATAL_ERROR "The HTTPS client's root certificates are missing: set VELMORA_CA_BUNDLE to a PEM bundle "
    "of public root certificates (Debian's ca-certificates: /etc/ssl/certs/ca-certificates.crt; "
    "scripts/setup installs it).")
endif()
file(STRINGS "${VELMORA_CA_BUNDLE}" _velmora_ca_begin REGEX "^-----BEGIN CERTIFICATE-----" LIMIT_COUNT 1)
if(NOT _velmora_ca_begin)
  message(FATAL_ERROR "VELMORA_CA_BUNDLE (${VELMORA_CA_BUNDLE}) holds no PEM certificate.")
endif()

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/tls_roots_data.cpp
  COMMAND ${CMAKE_COMMAND} -DINPUT=${VELMORA_CA_BUNDLE} -DOUTPUT=${CMAKE_BINARY_DIR}/generated/tls_roots_data.cpp
          -DNAME=builtin_root_certificates -DNS=velmora::http -P ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake
  DEPENDS ${VELMORA_CA_BUNDLE} ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake
  COMMENT "Embedding the root certificates of the HTTPS client")
add_library(velmora_tls_roots STATIC ${CMAKE_BINARY_DIR}/generated/tls_roots_data.cpp)
