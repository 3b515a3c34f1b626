#!/usr/bin/env bash
# One Node test script against the built program (the live screens in a browser, a whole session
# on the local engines, ...). Exits 77 (skipped) when Node is missing; the script itself exits 77
# when a tool, package or the program it needs is missing.
#   tests/node_test.sh <test name> <script under tests/frontend> <source dir> <program> [filter]
set -uo pipefail
name="$1"
script="$2"
src="$3"
program="$4"
if ! command -v node >/dev/null; then
  echo "$name: skipped, node not installed (./dev deps)"; exit 77
fi
# Node 20 has its WebSocket client behind a flag (on by default from Node 22).
flags=()
if [[ "$(node -e 'console.log(typeof WebSocket)')" != function ]]; then
  flags=(--experimental-websocket --disable-warning=ExperimentalWarning)
fi
exec node "${flags[@]}" "$src/tests/frontend/$script" "$program" "${@:5}"
