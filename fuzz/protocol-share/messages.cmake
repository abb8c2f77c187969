# Decodes arbitrary bytes as each peer message and checks that re-encoding
# reaches a fixed point.
nivor_add_fuzz(protocol_share_messages_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/messages/messages_fuzz.cpp
  LIBS nivor::protocol_share
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/messages/corpus)
