# Pairing: SPAKE2 over Edwards25519 (libsodium) and the Noise NNpsk0 handshake
# (OpenSSL) that together make a SecureSession.
list(APPEND nivor_secure_sources
  ${CMAKE_CURRENT_LIST_DIR}/src/spake2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/noise.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/pairing.cpp)
list(APPEND nivor_secure_libs PkgConfig::SODIUM OpenSSL::Crypto)
