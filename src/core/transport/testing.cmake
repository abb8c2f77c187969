# In-memory media paths for tests: stream pairs and a connection pair with
# scriptable datagram loss, backlog and failure. Test-only; not part of
# nivor_transport.
add_library(nivor_transport_testing STATIC
  testing/src/memory_stream.cpp
  testing/src/memory_connection.cpp
)
add_library(nivor::transport_testing ALIAS nivor_transport_testing)
target_include_directories(nivor_transport_testing PUBLIC testing/include PRIVATE testing/src)
target_link_libraries(nivor_transport_testing PUBLIC nivor::channel PRIVATE nivor::options)
