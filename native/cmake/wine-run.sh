#!/bin/sh
# Runs a Windows program of the cross build under Wine, quietly and without
# touching ~/.wine: the prefix is $WINEPREFIX when the caller set one (the
# Windows tier of scripts/test makes a fresh one per run), else a prefix
# inside the build folder beside this program.
#
# The program's output is collected in a file and copied to ours once the
# program has ended. Wine hands its Unix standard error (kept for its debug
# output) to every process it starts, the wineserver and the session's own
# processes (explorer.exe's desktop, services.exe, ...) included, and those
# outlive the program that started them: by seconds when the session ends
# with it, for the session's life when other programs keep it going. One of
# them holding our output would keep whoever reads it (CTest) waiting past
# the program's end, up to its time limit.
set -e
if [ -z "${WINEPREFIX:-}" ]; then
  dir=$(cd "$(dirname "$1")" && pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ "$dir" = / ] && dir=${TMPDIR:-/tmp}
  export WINEPREFIX="$dir/wine-prefix"
fi
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko install prompts in a fresh prefix; no X display needed.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY WAYLAND_DISPLAY
out=$(mktemp "${TMPDIR:-/tmp}/velmora-wine-out.XXXXXX")
trap 'rm -f "$out"' EXIT
# Ended from outside (a time limit): what the program wrote still shows.
trap 'cat "$out"; exit 143' TERM
trap 'cat "$out"; exit 130' INT
status=0
wine "$@" >"$out" 2>&1 || status=$?
cat "$out"
exit "$status"
