# The WebSocket relay media path: streams and datagrams over one relayed
# WebSocket (opened with the shared WebSocket client).
list(APPEND nivor_transport_sources
  ${CMAKE_CURRENT_LIST_DIR}/src/wss_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/wss_pipe.cpp
)
list(APPEND nivor_transport_libs nivor::sync nivor::asio nivor::base)
