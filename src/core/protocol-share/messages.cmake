# Peer protocol messages (control, input, side channels) and their helpers.
list(APPEND nivor_protocol_share_sources
  ${CMAKE_CURRENT_LIST_DIR}/src/messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/input_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/refine.cpp
)
list(APPEND nivor_protocol_share_libs nivor::wire)
