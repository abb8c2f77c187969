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
# g++ 12 with the sanitizers reports false positives in coroutine frames and
# inside the receive of nivor::sync's mpsc.
set(nivor_relays_gcc_quirks "$<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized;-Wno-mismatched-new-delete>")
target_compile_options(nivor_test_relays PRIVATE ${nivor_relays_gcc_quirks})
target_include_directories(nivor_test_relays PUBLIC ${CMAKE_CURRENT_LIST_DIR}/relays/include)
target_link_libraries(nivor_test_relays
  PUBLIC nivor::test_services_common nivor::protocol_rendezvous nivor::sync nivor::asio nivor::base
  PRIVATE nivor::options)

nivor_add_test(relays_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/relays/relays_test.cpp
  LIBS nivor::test_relays nivor::transport
  LABELS "e2e")
target_compile_options(relays_test PRIVATE ${nivor_relays_gcc_quirks})
