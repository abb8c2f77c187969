# The video piece reassembler fed arbitrary datagrams and calls.
nivor_add_fuzz(pieces_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pieces_fuzz.cpp
  LIBS nivor::protocol_share)
