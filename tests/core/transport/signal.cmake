# The WebSocket client, the rendezvous client and relay latency, against the
# local stand-ins over loopback TLS (tests/services, configured after this).
if(TARGET nivor::protocol_rendezvous AND TARGET nivor::protocol_share AND TARGET nivor::secure
   AND TARGET nivor::sync)
  nivor_add_test(signal_test
    SOURCES signal/signal_test.cpp signal/ws_connect_test.cpp signal/relay_latency_test.cpp
    LIBS nivor::transport nivor::test_services
    LABELS "rendezvous-client;e2e")
  # Counts every allocation of its program, so it stands alone.
  nivor_add_test(envelope_memory_test
    SOURCES signal/envelope_memory_test.cpp
    LIBS nivor::transport
    LABELS "rendezvous-client;unit")
endif()
