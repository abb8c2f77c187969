# Stream throughput of the WebSocket relay path through the local relay,
# against raw WebSocket messages through the same relay.
if(TARGET nivor_test_relays)
  nivor_add_bench(wss_path_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wss/wss_path_bench.cpp
    LIBS nivor::transport nivor_test_relays)
endif()
