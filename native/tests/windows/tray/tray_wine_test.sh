#!/bin/sh
# Runs test cases of the windowed program under Wine in a Wine prefix of
# their own: the end of the session they play reaches every window of the
# prefix, and the program writes per-user state. Wine's null graphics driver
# gives the program its windows and menus without a display.
# Arguments: the wine-run.sh launcher, the test program, a gtest filter.
set -eu
run=$1
program=$2
filter=$3
prefix=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wine-tray.XXXXXX")
export WINEPREFIX="$prefix"
# Every process of the prefix ends with the test: `wineserver -k` ends the
# session's processes and waits for the server (killing it after about ten
# seconds). No process of the prefix holds our output (see wine-run.sh).
cleanup() {
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT

# The first command makes the prefix. The graphics driver is chosen when
# the prefix's desktop starts, so this Wine session ends before the tests
# start a new one with the setting in place.
timeout 240 "$run" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
if ! timeout 60 wineserver -w; then
  echo "the Wine session that made the prefix did not end within 60 s" >&2
  exit 1
fi
# Within CTest's limit for the case (400 s), with the clean-up's time left.
status=0
timeout -k 10 300 "$run" "$program" --gtest_filter="$filter" || status=$?
[ "$status" -ne 124 ] || echo "the test program did not end within 300 s" >&2
exit "$status"
