nivor_add_test(pieces_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pieces_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pieces_property_test.cpp
  LIBS nivor::protocol_share
  LABELS "unit;pieces")
