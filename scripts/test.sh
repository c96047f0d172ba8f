#!/usr/bin/env bash
# Builds and runs the whole suite three times: in the default preset, under
# AddressSanitizer + UndefinedBehaviorSanitizer, and under ThreadSanitizer
# (which leaves out the tests listed in its preset); builds, without running,
# a Release build with GCC, the libraries and tests with clang, and the C++
# libraries alone as on a machine without a JDK, all with warnings as errors;
# then runs every fuzz target for a short bounded time. Fails on any test
# failure, compiler warning or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
jobs=$(nproc)
for preset in default asan tsan; do
  echo "=== ${preset} ==="
  cmake --preset "$preset" -DZV_BUILD_TESTS=ON
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

for preset in release clang nojava; do
  echo "=== ${preset} (build only) ==="
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
done

echo "=== fuzz ==="
bash scripts/fuzz.sh
