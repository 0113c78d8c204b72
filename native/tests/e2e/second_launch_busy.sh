#!/usr/bin/env bash
# End-to-end: a second start while the first instance's event loop is busy
# with a slow synchronous command. The second start connects and waits; once
# the first instance is free it handles the hand-over, whose connection wx
# deletes when the second process disconnects. The queued call that shows the
# window must not touch that connection: the first instance runs with freed
# memory overwritten at once (glibc tunables), so such a call would crash or
# misbehave instead of reading stale bytes. Then more second starts follow.
set -euo pipefail
bin=$1 winhost=$2 page=$3
source "$(dirname "$0")/lib.sh"
e2e_session x "$0" "$@"

dev_host_env
# `net session` (is_admin) that holds the first instance's event loop until
# the test opens its gate.
mkdir -p "$work/bin"
cat > "$work/bin/net" <<EOS
#!/bin/sh
touch "$work/busy"
for i in \$(seq 1200); do [ -e "$work/gate" ] && exit 2; sleep 0.1; done
exit 2
EOS
chmod +x "$work/bin/net"
export PATH="$work/bin:$PATH"
export VELMORA_DEV_PAGE_ROOT="$page"
export VELMORA_DEV_WEBVIEW_PROXY="http://127.0.0.1:9"
log="$XDG_DATA_HOME/Velmora/Tray/logs/tray.log"
title="Velmora 桌面版助手 · Powered by Velmora"
map_state() { xwininfo -name "$title" 2>/dev/null | sed -n 's/.*Map State: //p'; }

GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.perturb=165 \
  "$bin/velmora-tray" > "$work/first.out" 2>&1 &
first=$!
pids+=($first)
wait_for 120 "the first instance to be busy" test -e "$work/busy"

[ "$(map_state)" != "IsViewable" ] || fail "window shown at start"

# The second start connects while the first is busy: its connection waits in
# the hand-over socket's queue until the first instance is free.
service="$XDG_RUNTIME_DIR/com.velmora.tray-$(id -un).ipc"
"$bin/velmora-tray" > "$work/second-busy.out" 2>&1 &
second=$!
pids+=($second)
queued() { [ "$(ss -xlnH src "$service" 2>/dev/null | awk '{print $3}' | head -1)" -ge 1 ] 2>/dev/null; }
wait_for 60 "the second start to queue its connection" queued
touch "$work/gate"
wait "$second" || fail "second start while busy: exit code $?"
wait_for 60 "the window to show" test "$(map_state)" = "IsViewable"
kill -0 "$first" 2>/dev/null || fail "the first instance ended: $(tail -5 "$work/first.out")"

# More second starts, now with the window shown: each ends with 0 and the
# first instance stays.
for i in 1 2 3; do
  "$bin/velmora-tray" > "$work/second-$i.out" 2>&1 || fail "second start $i: exit code $?"
  kill -0 "$first" 2>/dev/null || fail "the first instance ended after second start $i: $(tail -5 "$work/first.out")"
done
echo "second launch while busy: ok"
