#!/usr/bin/env bash
# Sets up the machine, builds Quibbet and opens its window. Run it as the
# desktop user: the program keeps its data in that user's home and plays and
# records through that user's sound server (sudo is asked for only when a
# package is missing).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ]; then
  echo "run.sh: run this as $SUDO_USER, not through sudo (it asks for sudo itself when needed)" >&2
  exit 1
fi
scripts/setup.sh
cmake -S . -B build -G Ninja -DQB_TESTS=OFF >/dev/null
echo "run.sh: building (the first build also builds whisper.cpp and ggml: a few minutes)"
cmake --build build -j"$(nproc)" --target quibbet
exec build/quibbet
