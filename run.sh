#!/bin/sh
# Installs what is missing, builds tavlon and starts it.
set -eu
cd "$(dirname "$0")"
scripts/install-deps
cmake -S . -B build -DTAVLON_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target tavlon
exec build/tavlon
