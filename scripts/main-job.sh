#!/usr/bin/env bash
# The main job on a built tree: runs the furthest end-to-end path the SDK has and prints what it
# measured. Argument: the build folder (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
bin=$build/bin

echo "== logger: cost of a line below and above the threshold"
"$bin/bench_base" --benchmark_min_time=0.2 --benchmark_filter='Log' 2>/dev/null

echo "== http_client: requests per second through one frame on loopback; an idle frame's cost"
"$bin/bench_http_client" --benchmark_min_time=0.5 2>/dev/null

echo "== phone_data: the sim started in-process, one simulated phone watched end to end"
"$bin/watch_phone" --mode websocket --seconds 4
"$bin/watch_phone" --mode webrtc --seconds 4
