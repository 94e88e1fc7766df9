#!/usr/bin/env bash
# Installs what is missing, builds the Release application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DMARVOLT_BUILD_TESTS=OFF -DMARVOLT_BUILD_BENCHMARKS=OFF
cmake --build build/release --target Marvolt -j "$(nproc)"
exec ./build/release/Marvolt
