# Third-party packages, found once for the whole tree.
find_package(Threads REQUIRED)
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(SODIUM IMPORTED_TARGET libsodium)
pkg_check_modules(NGTCP2 IMPORTED_TARGET libngtcp2 libngtcp2_crypto_gnutls gnutls)
pkg_check_modules(X264 IMPORTED_TARGET x264)
pkg_check_modules(LIBAV IMPORTED_TARGET libavcodec libavutil)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
find_library(YUV_LIBRARY yuv)
find_path(YUV_INCLUDE_DIR libyuv.h)
if(YUV_LIBRARY AND YUV_INCLUDE_DIR AND NOT TARGET nivor::yuv)
  add_library(nivor_yuv_imported UNKNOWN IMPORTED)
  set_target_properties(nivor_yuv_imported PROPERTIES
    IMPORTED_LOCATION ${YUV_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${YUV_INCLUDE_DIR})
  add_library(nivor::yuv ALIAS nivor_yuv_imported)
endif()
find_package(nlohmann_json 3.11 QUIET)

if(NIVOR_TESTS OR NIVOR_BENCH)
  find_package(GTest REQUIRED)
  find_package(benchmark QUIET)
  find_package(Protobuf QUIET)
endif()
