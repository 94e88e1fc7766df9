#!/usr/bin/env bash
# Installs what is missing, builds every test with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs them through CTest under a virtual X display; then runs the engine's tests under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DMARVOLT_SANITIZE=ON -DMARVOLT_BUILD_TESTS=ON
cmake --build build/test -j "$(nproc)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd build/test
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure -j "$(nproc)" --timeout 1200
cd ../..

# The engine's tests, its queues' among them, once more under ThreadSanitizer. It cannot share a
# build with AddressSanitizer, so it has a folder of its own and builds only the engine's program.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DMARVOLT_SANITIZE_THREAD=ON -DMARVOLT_BUILD_TESTS=ON
cmake --build build/tsan -j "$(nproc)" --target marvolt_tests_engine
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}" build/tsan/tests/marvolt_tests_engine
