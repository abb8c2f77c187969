# The whole way from meeting at the rendezvous stand-in to a sealed control
# channel, once over each media path (direct QUIC, QUIC through the relay,
# the WebSocket relay).
if(TARGET nivor::protocol_rendezvous AND TARGET nivor::protocol_share AND TARGET nivor::secure)
  nivor_add_test(three_paths_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e/three_paths_test.cpp
    LIBS nivor::transport nivor::secure nivor::protocol_share nivor::test_services nivor::test_relays
    LABELS "e2e")
endif()
