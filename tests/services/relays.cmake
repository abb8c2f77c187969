# The relay stand-ins: a UDP relay (binding, forwarding, probe echo) and a
# WebSocket relay (ticket pairing, ready byte, forwarding, probe echo), with
# loss and delay knobs. Used in-process by tests and by the stand-in program.
add_library(nivor_test_relays STATIC
  ${CMAKE_CURRENT_LIST_DIR}/relays/src/local_relays.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relays/src/relay_common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relays/src/udp_relay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relays/src/wss_relay.cpp
)
add_library(nivor::test_relays ALIAS nivor_test_relays)
target_include_directories(nivor_test_relays PUBLIC ${CMAKE_CURRENT_LIST_DIR}/relays/include)
target_link_libraries(nivor_test_relays
  PUBLIC nivor::test_services_common nivor::protocol_rendezvous nivor::sync nivor::asio nivor::base
  PRIVATE nivor::options)

nivor_add_test(relays_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/relays/relays_test.cpp
  LIBS nivor::test_relays nivor::transport
  LABELS "e2e")
