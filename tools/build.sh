#!/usr/bin/env bash
# Sets up the machine, builds both plug-ins (Release) and installs the VST3 and LV2 bundles
# into ~/.vst3 and ~/.lv2.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash tools/setup.sh

build="${LUMIDRA_BUILD_DIR:-$root/build/release}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DLUMIDRA_BUILD_TESTS=OFF -DLUMIDRA_BUILD_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)"
cmake --build "$build" --target lumidra_install_plugins
