#!/usr/bin/env bash
# The live session screens in a real browser against the built program, with a private PulseAudio
# server (null sinks, a virtual microphone), fake Google speech services, a fake live platform and
# a local SRT listener. Exits 77 (skipped) when Node, the interface's packages, chromium, the
# program or one of the sound and streaming tools is missing.
#   tests/frontend_live.sh <source dir> <program> [test name filter]
set -uo pipefail
src="$1"
program="$2"
if ! command -v node >/dev/null; then
  echo "frontend_live: skipped, node not installed (./dev deps)"; exit 77
fi
# Node 20 has its WebSocket client behind a flag (on by default from Node 22).
flags=()
if [[ "$(node -e 'console.log(typeof WebSocket)')" != function ]]; then
  flags=(--experimental-websocket --disable-warning=ExperimentalWarning)
fi
exec node "${flags[@]}" "$src/tests/frontend/live_test.mjs" "$program" "${@:3}"
