#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset, clang) and runs each one for a
# bounded time on a scratch copy of its seed corpus, so the corpus in the
# repository is never changed. Fails on any crash, leak or sanitizer report.
#   FUZZ_SECONDS  time per target (default 30)
#   FUZZ_RUNS     run this many inputs per target instead of a time bound
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-30}"
cmake --preset fuzz
cmake --build --preset fuzz --target zv_fuzzers -j "$(nproc)"

targets=()
for dir in fuzz/corpus/*/; do
  [ -d "$dir" ] || continue
  targets+=("$(basename "$dir")")
done
if ((${#targets[@]} == 0)); then
  echo "no fuzz targets"
  exit 0
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in "${targets[@]}"; do
  exe="build/fuzz/fuzz/$target"
  [ -x "$exe" ] || { echo "fuzz target $target has a corpus but was not built" >&2; exit 1; }
  mkdir -p "$scratch/$target"
  limit=(-max_total_time="$seconds")
  [ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")
  echo "=== fuzz $target ==="
  # Inputs are small; a run that allocates far beyond them is a fault.
  "$exe" "${limit[@]}" -rss_limit_mb=2048 -malloc_limit_mb=256 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$scratch/" "$scratch/$target" "fuzz/corpus/$target"
done
