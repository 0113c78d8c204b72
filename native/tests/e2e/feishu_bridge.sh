#!/usr/bin/env bash
# End-to-end: the bot bridge in the real program. At start the script refresh
# fills the installed script folder from the simulation's archive (digest
# checked), and a page started the simulation's bridge from it until online
# with messages. Then, with the test bridge that ignores the stop line (and
# first writes a line nested 200,000 levels deep, which the program takes as
# plain text and goes on), the program's exit request (SIGTERM ends the
# event loop) stops the bridge before the program ends: the child heard the
# stop line and no node child is left.
set -euo pipefail
bin=$1 winhost=$2 page=$3 test_bridge=$4
source "$(dirname "$0")/lib.sh"
e2e_session x "$0" "$@"

mkdir -p "$work/bin"
cat > "$work/bin/rundll32" <<EOS
#!/bin/sh
printf '%s\n' "\$2" >> "$work/opened.txt"
EOS
chmod +x "$work/bin/rundll32"

start_sim
dev_host_env
export PATH="$work/bin:$PATH"
export VELMORA_DEV_ENDPOINT="$base"
export VELMORA_DEV_SIDECAR_SHA256="$("$bin/maker-sim" --sidecar-digest)"
export VELMORA_DEV_PAGE_ROOT="$page"
export VELMORA_DEV_WEBVIEW_PROXY="http://127.0.0.1:9"
export VELMORA_SIM_BOT_PERIOD_MS=200
data="$XDG_DATA_HOME/Velmora/Tray"
log="$data/logs/tray.log"
result() { local opened; opened=$(tail -n 1 "$work/opened.txt"); url_decode "${opened#*result.example/}"; }
feishu_json() {  # app_id
  mkdir -p "$data"
  printf '{"app_id":"%s","app_secret":"s3cret","api_key":"sk-e2e","base_url":null,"claude_path":"C:\\\\claude.exe"}' "$1" > "$data/feishu.json"
}
stop_program() {  # pid: the exit request, and the program ends
  kill -TERM "$1"
  local rc=0
  wait "$1" || rc=$?
  [ "$rc" = 0 ] || fail "the program ended with $rc"
}

# --- the refresh installs the simulation's bridge, which goes online -------
mkdir -p "$data/sidecar"
export VELMORA_SIDECAR_DIR="$data/sidecar"
feishu_json cli_e2e
"$bin/velmora-tray" > "$work/first.out" 2>&1 &
tray=$!
pids+=($tray)
wait_for 150 "the page's outcome" test -s "$work/opened.txt"
[ "$(cat "$data/sidecar/.version")" = 0.2.26 ] || fail "marker: $(cat "$data/sidecar/.version" 2>&1)"
grep -q 'sidecar synced to 0.2.26' "$log" || fail "no sync line in the log"
case "$(result)" in online\|*\|true) ;; *) fail "page saw: $(result)" ;; esac
stop_program "$tray"
! pgrep -f -- "$data/sidecar/src/index.js" > /dev/null || fail "the simulation's bridge outlived the program"

# --- the exit request stops a bridge that ignores the stop line ------------
rm -f "$work/opened.txt"
mkdir -p "$work/bridge/src"
cp "$test_bridge" "$work/bridge/src/index.js"
export VELMORA_SIDECAR_DIR="$work/bridge"
feishu_json "note:$work/note;ready;deep:200000;ignore-stop;connect;message:hello"
"$bin/velmora-tray" > "$work/second.out" 2>&1 &
tray=$!
pids+=($tray)
wait_for 150 "the page's outcome" test -s "$work/opened.txt"
case "$(result)" in online\|1\|true) ;; *) fail "page saw: $(result)" ;; esac
node_pid=$(sed -n 's/^pid //p' "$work/note")
kill -0 "$node_pid" || fail "the bridge is not running"
stop_program "$tray"
grep -qx stop "$work/note" || fail "the bridge never got the stop line: $(cat "$work/note")"
! kill -0 "$node_pid" 2>/dev/null || fail "node child $node_pid left behind"
echo "feishu bridge: ok"
