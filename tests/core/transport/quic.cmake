# The QUIC media path: conformance over direct and relayed QUIC, endpoint
# behaviour, the relay binding, and the idle time-out.
include(${CMAKE_CURRENT_LIST_DIR}/conformance/conformance.cmake)

# Relayed pairs go through the services' UDP relay stand-in (tests/services,
# configured after this).
add_library(nivor_quic_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/quic/quic_test_support.cpp)
target_link_libraries(nivor_quic_test_support
  PUBLIC nivor::transport nivor::test_relays GTest::gtest
  PRIVATE nivor::options)

nivor_add_test(quic_media_path_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quic/quic_conformance_test.cpp ${CMAKE_CURRENT_LIST_DIR}/quic/quic_endpoint_test.cpp
  LIBS nivor_quic_test_support nivor_channel_conformance PkgConfig::NGTCP2
  LABELS "media-path;e2e")

nivor_add_test(quic_relay_binding_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quic/bind_to_relay_test.cpp
  LIBS nivor::transport
  LABELS "media-path;e2e")

nivor_add_test(quic_idle_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quic/quic_idle_test.cpp
  LIBS nivor_quic_test_support nivor_channel_conformance
  LABELS "media-path;e2e;slow")
