# The local rendezvous service, usable in-process from tests.
add_library(nivor_test_services STATIC ${CMAKE_CURRENT_LIST_DIR}/rendezvous/src/rendezvous.cpp)
add_library(nivor::test_services ALIAS nivor_test_services)
target_include_directories(nivor_test_services PUBLIC ${CMAKE_CURRENT_LIST_DIR}/rendezvous/include)
target_link_libraries(nivor_test_services
  PUBLIC nivor::test_services_common nivor::protocol_rendezvous nivor::sync
  PRIVATE nivor::options)
# g++ 12 sees uninitialized bytes in the queue's moved receive result.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/rendezvous/src/rendezvous.cpp
  PROPERTIES COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized;-Wno-mismatched-new-delete>")
