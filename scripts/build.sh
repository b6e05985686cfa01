#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the plug-in module (Release) and the
# demo instrument, puts the demo where the module looks for instruments (the
# folder beside it), plays a short phrase through the module in our own VST2
# test host, and writes what came out to build/demo/: the main pair as a WAV
# file and a picture of the player window as a host shows it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs" --target Ostrel_Pellmoor_VST vsthost demo_instrument

module=build/processor/Ostrel_Pellmoor_artefacts/Release/VST/Ostrel_Pellmoor.so
# The module's instruments folder: "<module name>.instruments" beside it.
library="${module%.so}.instruments"
mkdir -p "$library"
cp build/demo/Ostrel_Demo.zub "$library/"
echo "module:     $module"
echo "library:    $library"

# A home of its own for the run: the plug-in keeps its settings file in the
# home folder, where a stored folder list would hide the demo, and where the
# run would otherwise store the build's folder for the user's own hosts.
home=build/demo/home
mkdir -p "$home"
runner=()
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  runner=(xvfb-run -a -s "-screen 0 1280x1024x24")
fi
XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}" HOME="$(pwd)/$home" \
  "${runner[@]}" ./build/tests/vsthost/vsthost "$module" \
  --wav build/demo/phrase.wav --png build/demo/player-window.png
