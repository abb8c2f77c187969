# The QUIC media path (ngtcp2 with GnuTLS), its relay binding and punching.
list(APPEND nivor_transport_sources
  ${CMAKE_CURRENT_LIST_DIR}/src/quic_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/quic_datagrams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/quic_endpoint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/quic_flush.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/quic_relay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/quic_streams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/quic_timers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/quic_tls.cpp
)
list(APPEND nivor_transport_libs PkgConfig::NGTCP2 nivor::asio nivor::base)
