#!/usr/bin/env bash
# Installs what is missing, then configures, builds and installs the
# libraries, headers and CMake package (PREFIX, default /usr/local).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake --preset default -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="${PREFIX:-/usr/local}"
cmake --build --preset default
sudo=""
[ -w "${PREFIX:-/usr/local}" ] || sudo="sudo"
$sudo cmake --install build/default
