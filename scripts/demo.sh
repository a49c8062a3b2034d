#!/usr/bin/env bash
# The main job: builds the project, then renders the built-in demo signal through the VST3
# module with morvane2-render (factory preset "Drums: Bus Parallel", 2x oversampling, 5 ms
# look-ahead), writing build/demo.wav and the report build/demo.json, and prints the
# report's headline (latency, largest gain reduction).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target morvane2-render
./build/host/app/morvane2-render --format vst3 --preset "Drums: Bus Parallel" --set "OS Mode=2x" --set "LookAhead=5" \
  --report build/demo.json --demo build/demo.wav
echo "report: build/demo.json"
