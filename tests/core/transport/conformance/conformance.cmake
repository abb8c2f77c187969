# The media-path conformance suite, compiled into each test program that
# instantiates it (an object library, so gtest's registrations are kept).
include_guard(GLOBAL)
add_library(nivor_channel_conformance OBJECT ${CMAKE_CURRENT_LIST_DIR}/channel_conformance.cpp)
target_link_libraries(nivor_channel_conformance PUBLIC nivor::channel GTest::gtest nivor::options)
