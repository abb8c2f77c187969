# Sealed session, typed channels and the stream framing on them.
list(APPEND nivor_secure_sources
  ${CMAKE_CURRENT_LIST_DIR}/src/error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/framing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/streams.cpp
)
list(APPEND nivor_secure_libs nivor::protocol_share nivor::sync OpenSSL::Crypto)
