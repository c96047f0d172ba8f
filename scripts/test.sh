#!/usr/bin/env bash
# Builds and runs the whole suite twice: in the default preset and under
# AddressSanitizer + UndefinedBehaviorSanitizer; then runs every fuzz target
# for a short bounded time. Fails on any test failure or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
jobs=$(nproc)
for preset in default asan; do
  echo "=== ${preset} ==="
  cmake --preset "$preset" -DZV_BUILD_TESTS=ON
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "=== fuzz ==="
bash scripts/fuzz.sh
