#!/bin/sh
# Installs what is missing, builds tavlon and runs every test, then again under ASan and UBSan.
set -eu
cd "$(dirname "$0")"
scripts/install-deps --test
jobs=$(nproc)

cmake -S . -B build -DTAVLON_TESTS=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-asan -DTAVLON_TESTS=ON -DTAVLON_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"
