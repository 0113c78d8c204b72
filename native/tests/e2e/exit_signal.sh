#!/usr/bin/env bash
# End-to-end: SIGTERM or SIGINT ends the program whenever it comes. With the
# page's native question (dialog.ask) or message (dialog.message) open, the
# program still ends, with code 0, within a generous deadline, and its bot
# bridge got the stop line and is gone (the dialog's own loop used to keep
# the program running until someone answered). A signal while the start-up
# step still runs (held here in its first policy write) is taken once the
# step is done: the exit's work runs and the program ends with code 0
# rather than being killed by the signal.
set -euo pipefail
bin=$1 winhost=$2 page=$3 test_bridge=$4
source "$(dirname "$0")/lib.sh"
e2e_session x "$0" "$@"

cp -r "$page" "$work/page"
bridge_program_world
export VELMORA_DEV_PAGE_ROOT="$work/page"
data="$XDG_DATA_HOME/Velmora/Tray"
log="$data/logs/tray.log"
mkdir -p "$work/bridge/src"
cp "$test_bridge" "$work/bridge/src/index.js"
export VELMORA_SIDECAR_DIR="$work/bridge"
result() { local opened; opened=$(tail -n 1 "$work/opened.txt" 2>/dev/null) || return 1; url_decode "${opened#*result.example/}"; }
said() { [ "$(result)" = "$1" ]; }
noted() { sed -n "s/^$1 //p" "$work/note"; }
# Ended: no such process, or one that has ended and is not collected yet.
gone() { local s; s=$(ps -o stat= -p "$1" 2>/dev/null) || return 0; [[ $s == Z* ]]; }
dialog_shown() { xwininfo -name "e2e dialog" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# The program ends after the signal, within a generous deadline, with 0.
ends_with_0() {  # pid, signal name
  wait_for 30 "the program to end after SIG$2" gone "$1"
  local rc=0
  wait "$1" || rc=$?
  [ "$rc" = 0 ] || fail "the program ended with $rc after SIG$2"
}

# --- the signal with a page dialog open -------------------------------------
for kind in ask message; do
  for sig in TERM INT; do
    rm -f "$work/opened.txt" "$work/note"
    printf 'window.DIALOG_KIND = %s;\n' "'$kind'" > "$work/page/kind.js"
    mkdir -p "$data"
    printf '{"app_id":"note:%s;ready;connect","app_secret":"s3cret","api_key":"sk-e2e","base_url":null,"claude_path":"C:\\\\claude.exe"}' \
      "$work/note" > "$data/feishu.json"
    "$bin/velmora-tray" > "$work/$kind-$sig.out" 2>&1 &
    tray=$!
    pids+=($tray)
    wait_for 150 "the page's dialog ($kind)" said "dialog|$kind"
    wait_for 60 "the $kind dialog on the display" dialog_shown
    node_pid=$(noted pid)
    kill -0 "$node_pid" || fail "the bridge is not running"
    kill -"$sig" "$tray"
    ends_with_0 "$tray" "$sig"
    grep -qx stop "$work/note" || fail "the bridge never got the stop line ($kind, SIG$sig)"
    wait_for 20 "the bridge to be gone" gone "$node_pid"
  done
done
grep -q '\[INFO\] asked to end by a signal' "$log" || fail "no line about the signal"

# --- the signal during the start-up step ------------------------------------
# The reg stand-in, held at the setup step's first policy write until the
# test lets it go.
cat > "$work/bin/reg" <<EOS
#!/bin/sh
case "\$*" in
  *inferenceProvider*)
    touch "$work/in-setup"
    while [ ! -e "$work/go" ]; do sleep 0.05; done ;;
esac
exec "$winhost/reg" "\$@"
EOS
chmod +x "$work/bin/reg"
rm -f "$data/feishu.json"
mkdir -p "$(dirname "$log")"
: > "$log"
"$bin/velmora-tray" > "$work/setup.out" 2>&1 &
tray=$!
pids+=($tray)
wait_for 120 "the setup step's first policy write" test -e "$work/in-setup"
kill -TERM "$tray"
touch "$work/go"
ends_with_0 "$tray" TERM
grep -q '\[INFO\] asked to end by a signal' "$log" || fail "the signal during start-up was not taken"
echo "exit on a signal: ok"
