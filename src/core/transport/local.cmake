# Local-network-only address check and the local TCP stream.
list(APPEND nivor_transport_sources
  ${CMAKE_CURRENT_LIST_DIR}/src/local_only.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/tcp_stream.cpp
)

# Session flow errors wrap the rendezvous refusal codes and the secure layer's
# error, so they are built only where both are configured.
if(TARGET nivor::protocol_rendezvous AND TARGET nivor::secure)
  list(APPEND nivor_transport_sources ${CMAKE_CURRENT_LIST_DIR}/src/flow_error.cpp)
  list(APPEND nivor_transport_libs nivor::protocol_rendezvous nivor::secure)
endif()
