#!/usr/bin/env bash
# Installs every Debian 12 package the build, tests and benchmarks need.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache
  lld  # links the sanitized test programs in a fraction of ld's time
  # libFuzzer builds: clang 16 is the first that can use libstdc++ 12's <expected>
  clang-16 libclang-rt-16-dev
  # core libraries (Boost 1.81 only: the unversioned 1.74 packages conflict)
  libboost1.81-dev libssl-dev libsodium-dev libargon2-dev
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev
  nlohmann-json3-dev libzstd-dev libqoi-dev zlib1g-dev
  libsqlite3-dev  # the local account service's store
  libarchive-dev  # the app unpacks its update archives
  # media
  libx264-dev libavcodec-dev libavutil-dev libyuv-dev libturbojpeg0-dev
  # key store (the Secret Service; the tests run their own keyring daemon)
  libsecret-1-dev dbus dbus-daemon gnome-keyring
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  libprotobuf-dev protobuf-compiler
  ffmpeg ca-certificates openssl
  # X11: capture, input and clipboard through xcb; each X11 test runs its own
  # Xvfb and checks with xclip and xdotool
  libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev libxcb-damage0-dev libxcb-xfixes0-dev
  libxcb-xtest0-dev libxcb-xkb-dev libxcb-screensaver0-dev libxcb-image0-dev
  libxkbcommon-dev libxkbcommon-x11-dev
  libx11-dev  # the input tests read typed text through Xlib, as applications do
  xvfb xclip xdotool x11-xserver-utils
  # the app tests drive two copies through the accessibility tree (AT-SPI)
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0 libglib2.0-bin
  x11-xkb-utils  # setxkbmap: a second layout for the input tests
  # VNC client tests and benchmark: real servers
  tigervnc-standalone-server tigervnc-tools x11vnc
  attr  # getfattr reads back the extended attributes of received files
  # the app executable: Qt 6.4 (Widgets only for the tray), its QML runtime,
  # Mesa's software OpenGL for displays without a GPU, fonts; xdg-open and
  # the desktop-entry check for the link handler
  qt6-base-dev qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-window
  qt6-declarative-dev-tools  # qmllint, which the UI tests run over the QML
  qml6-module-qtqml-workerscript libgl1-mesa-dri fonts-noto-core
  # the UI program: Quick Controls (Basic style), layouts, shapes, coroutines
  # on the GUI thread, the translation tools
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtquick-shapes qml6-module-qtqml qml6-module-qtqml-models
  qcoro-qt6-dev qt6-l10n-tools
  # QR codes of the share page; zbarimg reads them back in the tests
  libqrcodegencpp-dev zbar-tools
  xdg-utils desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
