#!/usr/bin/env bash
# The main job on a built tree: runs the furthest end-to-end path the SDK has and says what it saw,
# one line per measure (benchmarks live in bench/). Argument: the build folder (default
# build/release); a run writes nothing outside it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
bin=$build/bin
# What the programs put in a temporary folder stays in the build folder too.
export TMPDIR="$(realpath -m "$build")/tmp"
mkdir -p "$TMPDIR"
# SDL's silent audio driver where the machine has no sound device, and GLib's settings kept in
# memory: the file chooser's remembered folders would otherwise go to the user's settings store
# (which without a session bus only prints warnings).
if [ -z "${SDL_AUDIODRIVER:-}" ] && [ ! -e /dev/snd ]; then
  export SDL_AUDIODRIVER=dummy
fi
export GSETTINGS_BACKEND=${GSETTINGS_BACKEND:-memory}

"$bin/watch_phone" --mode websocket --seconds 4
"$bin/watch_phone" --mode webrtc --seconds 4

echo "== phone sessions: a phone of each kind played into headless video views, a tap, a key and a text sent"
"$bin/watch_pad" --seconds 3

echo "== phonedesk: the desktop client against the sim, signed in through its window"
# In a real window: with a display the window is left to the person at it; without one, an Xvfb of
# its own and xdotool sign in with the sim's test account. Screenshots stay in the build folder.
"$bin/phonedesk_walk" --phonedesk "$bin/phonedesk" --out "$(realpath -m "$build")/phonedesk-walk"

echo "== phone_session: the sim's phone watched in a real window with its sound, a few touches and keys"
# An X server of our own when there is none.
xvfb_pid=""
if [ -z "${DISPLAY:-}" ]; then
  xfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$xfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null; rm -f "$xfile"' EXIT
  for _ in $(seq 100); do [ -s "$xfile" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$xfile")"
fi
"$bin/watch_phone_window" --mode websocket --seconds 5
"$bin/watch_phone_window" --mode webrtc --seconds 5
