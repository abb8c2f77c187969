# Pairing: SPAKE2 and Noise against fixed vectors of independent implementations,
# and both pairing flows over an in-memory channel.
if(TARGET nivor::secure)
  nivor_add_test(pairing_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/pairing/spake2_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/pairing/noise_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/pairing/pairing_test.cpp
    LIBS nivor::secure PkgConfig::SODIUM OpenSSL::Crypto
    LABELS "unit;secure")
  # The SPAKE2 and Noise layers are private to the library.
  target_include_directories(pairing_test PRIVATE
    ${PROJECT_SOURCE_DIR}/src/core/protocol-share/secure/src)
endif()
