# The WebSocket relay media path: the conformance suite over the in-memory
# pair and over the relay stand-in, and crafted frames from a relay the test
# plays itself.
include(${CMAKE_CURRENT_LIST_DIR}/conformance/conformance.cmake)

add_library(nivor_wss_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/wss/wss_test_support.cpp)
target_link_libraries(nivor_wss_test_support
  PUBLIC nivor::transport nivor::transport_testing nivor::test_services_common nivor_test_relays
         nivor_channel_conformance GTest::gtest
  PRIVATE nivor::options)

nivor_add_test(memory_conformance_test
  SOURCES wss/memory_conformance_test.cpp
  LIBS nivor_wss_test_support nivor_channel_conformance
  LABELS "media-path;unit")

nivor_add_test(wss_media_path_test
  SOURCES wss/wss_conformance_test.cpp wss/wss_connection_test.cpp
  LIBS nivor_wss_test_support nivor_channel_conformance
  LABELS "media-path;e2e")
