# The WebSocket client, the rendezvous client and relay latency.
list(APPEND nivor_transport_sources
  ${CMAKE_CURRENT_LIST_DIR}/src/ws_connect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/beast_ws_plain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/beast_ws_tls.cpp
)
list(APPEND nivor_transport_libs nivor::asio nivor::base OpenSSL::SSL OpenSSL::Crypto)

# The rendezvous client speaks both schemas and the secure layer, so it is
# built only where they are configured.
if(TARGET nivor::protocol_rendezvous AND TARGET nivor::protocol_share AND TARGET nivor::secure
   AND TARGET nivor::sync)
  list(APPEND nivor_transport_sources
    ${CMAKE_CURRENT_LIST_DIR}/src/activity.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/relay_latency.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/signal.cpp
  )
  list(APPEND nivor_transport_libs
    nivor::sync nivor::protocol_rendezvous nivor::protocol_share nivor::secure)
endif()
