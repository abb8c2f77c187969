# What a pairing peer sends: SPAKE2 messages and Noise handshake messages.
if(TARGET nivor::secure)
  nivor_add_fuzz(pairing_messages_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pairing_messages_fuzz.cpp
    LIBS nivor::secure
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/pairing_messages_fuzz)
  # The SPAKE2 and Noise layers are private to the library.
  foreach(target pairing_messages_fuzz pairing_messages_fuzz_replay)
    if(TARGET ${target})
      target_include_directories(${target} PRIVATE
        ${PROJECT_SOURCE_DIR}/src/core/protocol-share/secure/src)
    endif()
  endforeach()
endif()
