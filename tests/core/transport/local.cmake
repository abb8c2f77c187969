# Local-network-only check, local TCP stream and session flow errors.
nivor_add_test(local_only_test
  SOURCES local/local_only_test.cpp
  LIBS nivor::transport
  LABELS "unit;secure")
nivor_add_test(local_tcp_test
  SOURCES local/local_tcp_test.cpp
  LIBS nivor::transport
  LABELS "secure;e2e")
if(TARGET nivor::protocol_rendezvous AND TARGET nivor::secure)
  nivor_add_test(flow_error_test
    SOURCES local/flow_error_test.cpp
    LIBS nivor::transport
    LABELS "unit;secure")
endif()
