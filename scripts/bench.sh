#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks in Release and runs each of them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DMARVOLT_BUILD_TESTS=OFF -DMARVOLT_BUILD_BENCHMARKS=ON
cmake --build build/bench -j "$(nproc)"
for b in build/bench/bench/marvolt_bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
