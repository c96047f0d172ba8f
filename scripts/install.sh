#!/usr/bin/env bash
# Installs what is missing, then configures, builds and installs the
# libraries, headers and CMake package (PREFIX, default /usr/local).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
prefix="${PREFIX:-/usr/local}"
cmake --preset default -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build --preset default
sudo=""
if ! { mkdir -p "$prefix" 2>/dev/null && [ -w "$prefix" ]; }; then sudo="sudo"; fi
$sudo cmake --install build/default
