#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset, clang) and runs each one for a
# bounded time on a scratch copy of its seed corpus, so the corpus in the
# repository is never changed; as many targets run side by side as there are
# cores. Fails on any crash, leak or sanitizer report.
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
for target in "${targets[@]}"; do
  [ -x "build/fuzz/fuzz/$target" ] || { echo "fuzz target $target has a corpus but was not built" >&2; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs one target, its output and exit status kept beside its corpus.
fuzz_one() {
  local target=$1
  mkdir -p "$scratch/$target"
  local limit=(-max_total_time="$seconds")
  [ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")
  local status=0
  # Inputs are small; a run that allocates far beyond them is a fault.
  "build/fuzz/fuzz/$target" "${limit[@]}" -rss_limit_mb=2048 -malloc_limit_mb=256 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$scratch/$target-" "$scratch/$target" "fuzz/corpus/$target" \
    >"$scratch/$target.log" 2>&1 || status=$?
  echo "$status" >"$scratch/$target.status"
}

slots=$(nproc)
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= slots)); do wait -n || true; done
  fuzz_one "$target" &
done
wait

failed=()
for target in "${targets[@]}"; do
  status=$(cat "$scratch/$target.status" 2>/dev/null || echo "none")
  echo "=== fuzz $target (exit $status) ==="
  cat "$scratch/$target.log"
  [ "$status" = 0 ] || failed+=("$target")
done
if ((${#failed[@]})); then
  echo "fuzz targets failed: ${failed[*]}" >&2
  exit 1
fi
