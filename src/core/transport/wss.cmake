# The WebSocket relay media path: streams and datagrams over one relayed
# WebSocket (opened with the shared WebSocket client).
list(APPEND nivor_transport_sources
  ${CMAKE_CURRENT_LIST_DIR}/src/wss_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/wss_pipe.cpp
)
list(APPEND nivor_transport_libs nivor::sync nivor::asio nivor::base)
# g++ 12 with the sanitizers reports false positives in coroutine frames and
# inside the receive of nivor::sync's mpsc (its tuple of error and optional).
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/src/wss_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/wss_pipe.cpp
  PROPERTIES COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized;-Wno-mismatched-new-delete>")
