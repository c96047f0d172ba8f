#!/bin/sh
# Runs the sorting natives beside java.util.Arrays.sort in one virtual
# machine (bench/java/SortBench.java.in). Build the benchmarks first
# (preset default builds them). After the build directory come the sizes to
# run and, optionally, shapes=a,b ops=sort,isort,permute,order rounds=N
# warmup=N (see SortBench.java.in for the shapes).
#   bench/sort_bench.sh [build dir] [sizes...] [shapes=...] [ops=...]
build=${1:-build/default}
[ $# -gt 0 ] && shift
exec java -Xmx6g -Djava.library.path="$build/java/matrix" \
  -cp "$build/java/zv.jar:$build/bench/zv_bench_sort.jar" \
  "$(sed -n 's/^ZV_JAVA_PACKAGE:STRING=//p' "$build/CMakeCache.txt").bench.SortBench" "$@"
