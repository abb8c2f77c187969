# The local rendezvous service, usable in-process from tests.
add_library(nivor_test_services STATIC ${CMAKE_CURRENT_LIST_DIR}/rendezvous/src/rendezvous.cpp)
add_library(nivor::test_services ALIAS nivor_test_services)
target_include_directories(nivor_test_services PUBLIC ${CMAKE_CURRENT_LIST_DIR}/rendezvous/include)
target_link_libraries(nivor_test_services
  PUBLIC nivor::test_services_common nivor::protocol_rendezvous nivor::sync
  PRIVATE nivor::options)
