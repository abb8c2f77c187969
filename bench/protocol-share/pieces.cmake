# Cutting and reassembling video frames against a plain copy of the same bytes.
if(TARGET nivor_protocol_share)
  nivor_add_bench(pieces_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pieces_bench.cpp
    LIBS nivor::protocol_share)
endif()
