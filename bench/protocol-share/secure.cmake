# Sealing throughput of the secure session against raw ChaCha20-Poly1305.
if(TARGET nivor_secure)
  nivor_add_bench(secure_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/secure/secure_bench.cpp
    LIBS nivor::secure OpenSSL::Crypto)
endif()
