# nivor-test-services: every local stand-in on loopback, with a test CA made
# at start. The relays join in when their stand-ins are configured.
add_executable(nivor-test-services ${CMAKE_CURRENT_LIST_DIR}/program/main.cpp)
target_link_libraries(nivor-test-services PRIVATE nivor::test_services nivor::options)
if(TARGET nivor::test_relays)
  target_link_libraries(nivor-test-services PRIVATE nivor::test_relays)
  target_compile_definitions(nivor-test-services PRIVATE NIVOR_TEST_RELAYS=1)
else()
  target_compile_definitions(nivor-test-services PRIVATE NIVOR_TEST_RELAYS=0)
endif()
