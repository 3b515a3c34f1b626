#!/usr/bin/env bash
# The interface's browser tests: Debian's chromium, headless, against the built program with a
# fake sign-in service and a fake live platform. Exits 77 (skipped) when Node, the interface's
# packages, chromium or the program is missing, so the rest of the suite still runs.
#   tests/frontend_browser.sh <source dir> <program> [test name filter]
set -uo pipefail
src="$1"
program="$2"
if ! command -v node >/dev/null; then
  echo "frontend_browser: skipped, node not installed (./dev deps)"; exit 77
fi
exec node "$src/tests/frontend/browser_test.mjs" "$program" "${@:3}"
