# Media path throughput: QUIC stream and datagrams and the WebSocket relay
# path's stream against TCP+TLS. Its own main (a throughput run, not Google
# Benchmark); ctest runs it briefly with small sizes. The WebSocket relay is
# the stand-in of tests/services, so it is built with the tests.
if(TARGET nivor_test_relays)
  add_executable(path_bench ${CMAKE_CURRENT_LIST_DIR}/path_bench.cpp)
  target_link_libraries(path_bench PRIVATE nivor::transport nivor::test_relays nivor::asio OpenSSL::SSL OpenSSL::Crypto
                                           nivor::options)
  if(NIVOR_TESTS)
    add_test(NAME path_bench_smoke COMMAND path_bench --stream-bytes 4194304 --datagrams 2000)
    set_tests_properties(path_bench_smoke PROPERTIES LABELS "bench" TIMEOUT 300)
  endif()
endif()
