# Secure channel: sealed session, typed channels, framing.
if(TARGET nivor_secure AND TARGET nivor_transport_testing)
  nivor_add_test(secure_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/secure/session_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/secure/connection_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/secure/framing_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/secure/memory_path_test.cpp
    LIBS nivor::secure nivor::transport_testing
    LABELS "unit;secure")
endif()
