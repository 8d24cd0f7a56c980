#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test.
#   LUMIDRA_SANITIZERS=1  also builds and runs the tests under AddressSanitizer and UBSan
#   LUMIDRA_TSAN=1        also builds and runs the threaded tests under ThreadSanitizer
#   LUMIDRA_FUZZ_SECONDS  how long each fuzz target runs (default 5)
#   LUMIDRA_DEBUG_INFO=ON keeps debug information in the test and portable builds (off by default:
#                         the same code, built in far less time)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash tools/setup.sh

jobs="$(nproc)"

# No shared X server: each editor test program starts a private Xvfb of its own. Windows of test
# programs running in parallel on one display take each other's pointer (enter, exit, hover), which
# made hover and fade tests fail at random.
unset DISPLAY

run_suite() {
    local build="$1"; shift
    cmake -S . -B "$build" -G Ninja "$@"
    cmake --build "$build" --parallel "$jobs"
    ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 600
}

build="${LUMIDRA_BUILD_DIR:-$root/build/test}"
debug_info="${LUMIDRA_DEBUG_INFO:-OFF}"
run_suite "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIDRA_DEBUG_INFO="$debug_info"

# The effect library's portable vector code (what arm64 runs) against its tests, on this processor.
cmake -S . -B "$root/build/portable" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIDRA_PORTABLE_VECTORS=ON \
      -DLUMIDRA_DEBUG_INFO="$debug_info" -DLUMIDRA_BUILD_PLUGINS=OFF -DLUMIDRA_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build/portable" --target fx_tests --parallel "$jobs"
ctest --test-dir "$root/build/portable" -L '^fx$' --output-on-failure --parallel "$jobs" --timeout 600

# The fuzz targets, built with clang and run briefly each, so that the fuzzing command keeps working.
FUZZ_SECONDS="${LUMIDRA_FUZZ_SECONDS:-5}" bash tools/fuzz.sh

# The compilers and architectures this build does not use: every file of ours compiled again with
# clang (the macOS compiler) for x86-64 and for aarch64, syntax only; the x86-64 pass leaves out
# what the fuzz build has just compiled with clang.
python3 tools/syntax_check.py "$build" --jobs "$jobs" --built-with-clang "$root/build/fuzz"

if [ "${LUMIDRA_SANITIZERS:-0}" = "1" ]; then
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/tools/sanitizers/ubsan.supp"
    export LSAN_OPTIONS="suppressions=$root/tools/sanitizers/lsan.supp"
    export ASAN_OPTIONS="detect_stack_use_after_return=1"
    run_suite "$root/build/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIDRA_SANITIZE=ON -DLUMIDRA_DEBUG_INFO="$debug_info" \
              -DLUMIDRA_BUILD_PLUGINS=OFF -DLUMIDRA_BUILD_BENCH=OFF
fi

if [ "${LUMIDRA_TSAN:-0}" = "1" ]; then
    export TSAN_OPTIONS="second_deadlock_stack=1:suppressions=$root/tools/sanitizers/tsan.supp"
    run_suite "$root/build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIDRA_TSAN=ON -DLUMIDRA_DEBUG_INFO="$debug_info" \
              -DLUMIDRA_BUILD_PLUGINS=OFF -DLUMIDRA_BUILD_BENCH=OFF
fi
