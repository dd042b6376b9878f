#!/usr/bin/env bash
# Installs the Debian packages the project needs (skipping what is there) and
# brings in the pinned whisper.cpp source tree. Safe to run again.
#   scripts/setup.sh           what building and running the program need
#   scripts/setup.sh --tests   and what the tests need besides
# Run it as yourself: it asks for sudo only when a package is missing (as
# root, as in CI, it runs apt-get directly).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build pkg-config git ca-certificates
  # backend
  libfmt-dev nlohmann-json3-dev libicu-dev libcurl4-openssl-dev libbrotli-dev brotli
  libsndfile1-dev libmpg123-dev libpulse-dev libcpp-httplib-dev libssl-dev libgomp1 tzdata
  # window (librsvg2-common renders the icon artwork at build time)
  libgtk-3-dev libwebkit2gtk-4.1-dev librsvg2-common
)
if [ "${1:-}" = "--tests" ]; then
  packages+=(
    clang libclang-rt-14-dev clang-format libgtest-dev libgmock-dev libbenchmark-dev
    pulseaudio pulseaudio-utils sox libsox-fmt-all lame espeak-ng
    xvfb xauth xdotool x11-utils openbox imagemagick webkit2gtk-driver dbus-daemon
    chromium openssl python3 qemu-user
    # the window read as a screen reader reads it: the accessibility bus and
    # registry, and AT-SPI's GObject bindings for Debian's python3
    at-spi2-core python3-gi gir1.2-atspi-2.0
    # the Debian package: dpkg-shlibdeps (which CPack runs on what file calls a
    # binary), the check of its software-centre entry, and Debian's own checker
    dpkg-dev file appstream lintian
  )
fi

# The machines may carry a Node.js build that brings its own npm and conflicts
# with Debian's npm package: install Debian's only where none is there.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=600 update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi

scripts/fetch-whisper.sh
