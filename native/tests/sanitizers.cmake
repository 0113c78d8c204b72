# The thread sanitizer's test set: the tests that run the async runtime, the
# update loop, the event broadcast and the bot bridge's child, in one
# executable of their own so that the build-tsan/ build compiles only these
# (label "tsan").
#
# Tests that reach the Secret Service stay out: libsecret and GLib are built
# without the sanitizer and their own threads would only show noise.
if(NOT VELMORA_SANITIZE MATCHES "thread")
  return()
endif()

set(VELMORA_TSAN_TEST_SOURCES
  # the runtime's shutdown, bounded or not, and the dispatcher's async commands
  unit/runtime_test.cpp
  unit/dispatcher_test.cpp
  # the bridge: events broadcast from any thread through the event loop
  unit/bridge_test.cpp
  # the start-up tasks spawned on the runtime
  unit/setup_test.cpp
  # the update install started from the runtime
  unit/updater_test.cpp
  # the update loop on the runtime's timers, downloads with progress events
  integration/updater_test.cpp
  # telemetry events posted from runtime tasks
  integration/telemetry_events_test.cpp
  # the catalogue refresh and its "manifest-refreshed" broadcast
  integration/plugin_store_test.cpp
  # the bot bridge: start, stop and exit handling against a stand-in child,
  # and the writer of the child's input on its own thread
  unit/feishu_bridge_test.cpp
  unit/feishu_line_writer_test.cpp
  # the bot bridge with real Node.js children (their output readers and exit
  # watcher on the runtime), and the platform's child on its own
  integration/feishu_bridge_test.cpp)
list(TRANSFORM VELMORA_TSAN_TEST_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)

add_executable(velmora_tsan_tests ${VELMORA_TSAN_TEST_SOURCES})
target_link_libraries(velmora_tsan_tests PRIVATE velmora_test_support)
set_target_properties(velmora_tsan_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(velmora_tsan_tests velmora-winhost)
gtest_discover_tests(velmora_tsan_tests PROPERTIES LABELS tsan DISCOVERY_TIMEOUT 120)
