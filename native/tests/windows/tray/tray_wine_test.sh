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
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT

# The first command makes the prefix. The graphics driver is chosen when
# the prefix's desktop starts, so this Wine session ends before the tests
# start a new one with the setting in place.
"$run" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wineserver -w
"$run" "$program" --gtest_filter="$filter"
