# Video frames cut into datagram pieces and their reassembly on the viewer.
list(APPEND nivor_protocol_share_sources ${CMAKE_CURRENT_LIST_DIR}/src/pieces.cpp)
