# What every stand-in shares: the test CA made at run time, the loopback
# WebSocket server (TLS or plain) and the stand-ins' relay tickets.
add_library(nivor_test_services_common STATIC
  ${CMAKE_CURRENT_LIST_DIR}/common/src/test_ca.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/src/tickets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/src/ws_server.cpp
)
add_library(nivor::test_services_common ALIAS nivor_test_services_common)
target_include_directories(nivor_test_services_common PUBLIC ${CMAKE_CURRENT_LIST_DIR}/common/include)
target_link_libraries(nivor_test_services_common
  PUBLIC nivor::transport nivor::protocol_rendezvous nivor::asio nivor::base
  PRIVATE OpenSSL::SSL OpenSSL::Crypto nivor::options)
