# Third-party packages, found once for the whole tree.
find_package(Threads REQUIRED)
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(NGTCP2 REQUIRED IMPORTED_TARGET libngtcp2 libngtcp2_crypto_gnutls gnutls)
pkg_check_modules(X264 REQUIRED IMPORTED_TARGET x264)
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavcodec libavutil)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
# The app's own updates: tar.gz archives, read entry by entry
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
# QR codes of the share page.
pkg_check_modules(QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET
  xcb xcb-shm xcb-damage xcb-xfixes xcb-randr xcb-xtest xcb-xkb xcb-screensaver)
# Xlib, in tests only: typed text read as applications read it.
pkg_check_modules(XLIB REQUIRED IMPORTED_TARGET x11)
# libyuv has no pkg-config file.
find_library(YUV_LIBRARY yuv REQUIRED)
find_path(YUV_INCLUDE_DIR libyuv.h REQUIRED)
add_library(nivor_yuv_imported UNKNOWN IMPORTED)
set_target_properties(nivor_yuv_imported PROPERTIES
  IMPORTED_LOCATION ${YUV_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${YUV_INCLUDE_DIR})
add_library(nivor::yuv ALIAS nivor_yuv_imported)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(ZLIB REQUIRED)
# The app executable; Widgets only for the tray icon and its menu.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Network Qml Quick QuickControls2 Widgets DBus)
# The UI program: coroutines on the GUI thread; lrelease compiles its translations.
find_package(QCoro6 0.8 REQUIRED COMPONENTS Core Qml)
find_program(NIVOR_LRELEASE lrelease HINTS /usr/lib/qt6/bin REQUIRED)
find_program(NIVOR_LUPDATE lupdate HINTS /usr/lib/qt6/bin REQUIRED)

if(NIVOR_TESTS OR NIVOR_BENCH)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
  # protobuf's generated code is the tests' oracle and the codec benchmark's baseline.
  find_package(Protobuf REQUIRED)
endif()
