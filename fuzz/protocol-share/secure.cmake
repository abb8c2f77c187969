# The record and framing readers of a secure channel, fed what a peer may send.
if(TARGET nivor_secure AND TARGET nivor_transport_testing)
  nivor_add_fuzz(secure_framing_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/secure/framing_fuzz.cpp
    LIBS nivor::secure nivor::transport_testing
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/secure/corpus)
endif()
