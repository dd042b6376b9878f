#!/usr/bin/env bash
# Installs every Debian package the project needs (skipping what is there) and
# brings in the pinned whisper.cpp source tree. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build pkg-config git ca-certificates
  clang libclang-rt-14-dev clang-format libgtest-dev libgmock-dev libbenchmark-dev
  # backend
  libfmt-dev nlohmann-json3-dev libicu-dev libcurl4-openssl-dev libbrotli-dev brotli
  libsndfile1-dev libmpg123-dev libpulse-dev libcpp-httplib-dev libssl-dev libgomp1 tzdata
  # window
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # tests
  pulseaudio pulseaudio-utils sox libsox-fmt-all lame espeak-ng xvfb xauth xdotool openbox
  imagemagick webkit2gtk-driver chromium openssl python3
)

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
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi

scripts/fetch-whisper.sh
