# Peer protocol messages: fixed encodings, rejections, helpers, and the
# differential check against protobuf's generated code.
set(_messages_dir ${CMAKE_CURRENT_LIST_DIR}/messages)
nivor_add_test(protocol_share_messages_test
  SOURCES ${_messages_dir}/messages_test.cpp ${_messages_dir}/refine_input_test.cpp
  LIBS nivor::protocol_share
  LABELS "unit;wire")

if(Protobuf_FOUND)
  # protobuf's generated code for the same messages: a test-only oracle.
  if(NOT TARGET nivor_share_oracle)
    protobuf_generate_cpp(_oracle_srcs _oracle_hdrs ${_messages_dir}/share_oracle.proto)
    add_library(nivor_share_oracle STATIC ${_oracle_srcs} ${_oracle_hdrs})
    target_include_directories(nivor_share_oracle PUBLIC ${CMAKE_CURRENT_BINARY_DIR})
    target_link_libraries(nivor_share_oracle PUBLIC protobuf::libprotobuf)
  endif()
  nivor_add_test(protocol_share_oracle_test
    SOURCES ${_messages_dir}/oracle_test.cpp
    LIBS nivor::protocol_share nivor_share_oracle
    LABELS "unit;wire")
endif()
