#!/usr/bin/env bash
# Installs what is missing, then configures, builds and installs the
# libraries, headers, CMake package and pkg-config files (PREFIX, default
# /usr/local; a relative PREFIX is taken from the directory this is run in).
set -euo pipefail
prefix="${PREFIX:-/usr/local}"
[[ "$prefix" = /* ]] || prefix="$PWD/$prefix"
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake --preset default -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build --preset default
sudo=""
if ! { mkdir -p "$prefix" 2>/dev/null && [ -w "$prefix" ]; }; then sudo="sudo"; fi
$sudo cmake --install build/default
# The dynamic linker finds new libraries in its own directories only once its
# cache knows them.
case "$prefix" in
  /usr | /usr/ | /usr/local | /usr/local/) $sudo ldconfig ;;
esac
