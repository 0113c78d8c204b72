#!/bin/sh
# A stored session outlives the Wine session: stores it in a private Wine
# prefix, ends that prefix's wineserver (every Wine process of the prefix
# gone, its registry saved, like logging off), then reads it in a new Wine
# session. The shared prefix of the other tests is left alone.
# Arguments: the wine-run.sh launcher and the velmora-win-session-restart program.
set -eu
run=$1
program=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wine-restart.XXXXXX")
export WINEPREFIX="$prefix"
cleanup() {
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT

timeout 120 "$run" "$program" write
if ! timeout 60 wineserver -w; then
  echo "FAILED: the Wine session did not end within 60 s"; exit 1
fi
echo "the Wine session has ended"
# Wine keeps enterprise credentials in a non-volatile key, saved with the
# registry; session credentials are volatile and never reach the file.
if ! grep -q 'Generic: access_token.Velmora-Tray' "$prefix/user.reg"; then
  echo "FAILED: the token credential is not in the saved registry"; exit 1
fi
if grep -q 'velmora-restart-control' "$prefix/user.reg"; then
  echo "FAILED: the session-persistence control credential was saved"; exit 1
fi
timeout 120 "$run" "$program" read
