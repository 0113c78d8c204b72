#!/usr/bin/env bash
# Start-up figures of the real program under Xvfb: time from exec to the
# "started" log line (event loop about to run) and to the page's load event,
# and the resident memory of the program and its webview processes after load.
# Usage: native/bench/startup.sh [runs]   (after scripts/build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-5}
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a "$0" "$@"; fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- "$0" "$@"; fi
for i in $(seq "$runs"); do
  work=$(mktemp -d)
  export VELMORA_WINHOST_HOME="$work" XDG_DATA_HOME="$work/local" XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
  export PATH="$root/build/winhost:$PATH"
  log="$XDG_DATA_HOME/Velmora/Tray/logs/tray.log"
  t0=$(date +%s.%N)
  "$root/build/bin/velmora-tray" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 300); do grep -q 'page loaded' "$log" 2>/dev/null && break; sleep 0.02; done
  sleep 1
  stamp() { grep "$1" "$log" | head -1 | cut -d' ' -f1 | sed 's/Z$//' | xargs -I{} date -u -d {} +%s.%N; }
  started=$(stamp 'started'); loaded=$(stamp 'page loaded')
  rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
  web=0
  for c in $(pgrep -P "$pid" || true); do web=$((web + $(rss "$c"))); done
  printf 'run %d: to loop %.0f ms, to page load %.0f ms, rss program %d KiB, webview processes %d KiB\n' "$i" \
    "$(echo "($started - $t0) * 1000" | bc)" "$(echo "($loaded - $t0) * 1000" | bc)" "$(rss "$pid")" "$web"
  kill "$pid"; wait "$pid" 2>/dev/null || true
  rm -rf "$work"
done
