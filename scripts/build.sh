#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the plug-in module (Release) and
# plays a short phrase through it in our own VST2 test host.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs" --target Ostrel_Pellmoor_VST vsthost

module=build/processor/Ostrel_Pellmoor_artefacts/Release/VST/Ostrel_Pellmoor.so
echo "module: $module"
./build/tests/vsthost/vsthost "$module"
