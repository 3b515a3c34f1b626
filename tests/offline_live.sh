#!/usr/bin/env bash
# A whole session with the local engines (pocketsphinx, apertium, espeak-ng) and no cloud
# configuration: the built program, a private PulseAudio server, flite speech into its virtual
# microphone, a client on the event channel. Exits 77 (skipped) when Node, the program or one of
# the tools and packages is missing.
#   tests/offline_live.sh <source dir> <program>
set -uo pipefail
src="$1"
program="$2"
if ! command -v node >/dev/null; then
  echo "offline_live: skipped, node not installed (./dev deps)"; exit 77
fi
# Node 20 has its WebSocket client behind a flag (on by default from Node 22).
flags=()
if [[ "$(node -e 'console.log(typeof WebSocket)')" != function ]]; then
  flags=(--experimental-websocket --disable-warning=ExperimentalWarning)
fi
exec node "${flags[@]}" "$src/tests/frontend/offline_live_test.mjs" "$program" "${@:3}"
