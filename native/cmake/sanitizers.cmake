# Sanitizer and fuzzing builds (scripts/test-sanitizers). Each lives in a
# build folder of its own and is configured with clang:
#
#   build-asan/  -DVELMORA_SANITIZE=address,undefined -DVELMORA_FUZZ=ON
#                the core, the unit and integration tiers and the libFuzzer
#                targets of native/fuzz/;
#   build-tsan/  -DVELMORA_SANITIZE=thread
#                the tests of the threaded parts (velmora_tsan_tests, see
#                native/tests/sanitizers.cmake).
#
# The flags apply to every target of such a build, the stand-ins included;
# only the targets the script names are built, never the windowed program.

set(VELMORA_SANITIZE "" CACHE STRING "Sanitizers to build with, as for -fsanitize= (e.g. address,undefined or thread)")
option(VELMORA_FUZZ "Build the libFuzzer targets of native/fuzz (clang only)" OFF)

if(VELMORA_SANITIZE OR VELMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELMORA_SANITIZE and VELMORA_FUZZ need clang (CXX=clang++)")
  endif()
  # Quick enough to run the tiers, with stacks that say where.
  add_compile_options(-O1 -g -fno-omit-frame-pointer)
  # Out-of-range element access in the standard containers fails at once.
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()

if(VELMORA_SANITIZE)
  # The checks stay recoverable so that a suppression file can name a
  # finding inside a third-party library; halt_on_error=1 in the
  # *SAN_OPTIONS (scripts/test-sanitizers) makes any other one end the
  # program with a failing exit, so the test that met it fails.
  add_compile_options(-fsanitize=${VELMORA_SANITIZE})
  add_link_options(-fsanitize=${VELMORA_SANITIZE})
  if(VELMORA_SANITIZE MATCHES "thread")
    # The thread sanitizer's runtime cannot be combined with the others.
    if(VELMORA_SANITIZE MATCHES "address" OR VELMORA_FUZZ)
      message(FATAL_ERROR "VELMORA_SANITIZE=thread builds alone")
    endif()
  endif()
endif()

if(VELMORA_FUZZ)
  # Coverage for the fuzzers in every library they link; the fuzz targets
  # add -fsanitize=fuzzer (the driver) themselves. Programs without a fuzzer
  # driver still link: the sanitizer runtime defines the coverage hooks.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
