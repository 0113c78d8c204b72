#!/usr/bin/env bash
# End-to-end: the exit with a bridge child that lingers. The test bridge says
# "connected" and then "stopped" (the status is Idle again) and stays alive.
# SIGTERM (the exit request) ends the program all the same, with code 0, and
# no bridge process is left: the exit ends the child whatever the status
# says. Then the same with a process of the bridge's own that holds its
# output pipes open after the bridge has gone, so the program's readers of
# those pipes never end: the runtime's shutdown gives up on them after a
# bounded wait and the program still ends with code 0.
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
data="$XDG_DATA_HOME/Velmora/Tray"
log="$data/logs/tray.log"
mkdir -p "$work/bridge/src"
cp "$test_bridge" "$work/bridge/src/index.js"
export VELMORA_SIDECAR_DIR="$work/bridge"
result() { local opened; opened=$(tail -n 1 "$work/opened.txt"); url_decode "${opened#*result.example/}"; }
feishu_json() {  # app_id
  mkdir -p "$data"
  printf '{"app_id":"%s","app_secret":"s3cret","api_key":"sk-e2e","base_url":null,"claude_path":"C:\\\\claude.exe"}' "$1" > "$data/feishu.json"
}
noted() { sed -n "s/^$1 //p" "$work/note"; }
# Ended: no such process, or one that has ended and is not collected yet.
gone() { local s; s=$(ps -o stat= -p "$1" 2>/dev/null) || return 0; [[ $s == Z* ]]; }
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null || true; e2e_cleanup' EXIT

# Runs the program until the bridge lingers, sends SIGTERM and checks that
# the program ends with 0 within a generous deadline and the bridge is gone.
exit_with_lingering_bridge() {  # app_id, name of the output file
  rm -f "$work/opened.txt" "$work/note"
  feishu_json "$1"
  "$bin/velmora-tray" > "$work/$2" 2>&1 &
  tray=$!
  pids+=($tray)
  wait_for 150 "the page's outcome" test -s "$work/opened.txt"
  [ "$(result)" = "lingering|Idle" ] || fail "page saw: $(result)"
  node_pid=$(noted pid)
  kill -0 "$node_pid" || fail "the bridge is not running"
  kill -TERM "$tray"
  wait_for 20 "the program to end after SIGTERM" gone "$tray"
  local rc=0
  wait "$tray" || rc=$?
  [ "$rc" = 0 ] || fail "the program ended with $rc"
  # Collected by the program, or by the system once the program has gone.
  wait_for 20 "the bridge to be gone" gone "$node_pid"
}

# --- the bridge said "stopped" and lingers ---------------------------------
exit_with_lingering_bridge "note:$work/note;ready;connect;stopped;ignore-stop" first.out
! grep -q 'tasks still running' "$log" || fail "the exit left tasks running"

# --- ... and something else holds its output pipes open --------------------
exit_with_lingering_bridge "note:$work/note;ready;hold-output:600;connect;stopped;ignore-stop" second.out
holder=$(noted holder)
kill -0 "$holder" || fail "the pipe holder is gone: the case shows nothing"
grep -q '\[WARN\] exit: tasks still running after 3 s end with the process' "$log" \
  || fail "no line about the tasks left running"
echo "exit with a lingering bridge: ok"
