#!/bin/sh
# Runs a Windows program of the cross build under Wine, quietly and without
# touching ~/.wine: the prefix is $WINEPREFIX when the caller set one (the
# Windows tier of scripts/test makes a fresh one per run), else a prefix
# inside the build folder beside this program.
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
exec wine "$@"
