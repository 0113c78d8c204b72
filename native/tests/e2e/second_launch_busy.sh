#!/usr/bin/env bash
# End-to-end: second starts while the first instance's event loop is busy
# with one slow synchronous command after another. Each hand-over must show
# the window and leave the first instance running. The first instance runs
# with freed memory overwritten at once (glibc tunables), so that a queued
# call touching the hand-over connection after wx deleted it crashes instead
# of reading stale bytes.
set -euo pipefail
bin=$1 winhost=$2 page=$3
source "$(dirname "$0")/lib.sh"
e2e_session x "$0" "$@"

dev_host_env
# `net session` (is_admin) that takes a while: the page calls it in a loop.
mkdir -p "$work/bin"
cat > "$work/bin/net" <<EOS
#!/bin/sh
touch "$work/busy"
sleep 0.3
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
wait_for 60 "the first instance to be busy" test -e "$work/busy"

[ "$(map_state)" != "IsViewable" ] || fail "window shown at start"
for i in 1 2 3 4 5; do
  "$bin/velmora-tray" > "$work/second-$i.out" 2>&1 || fail "second start $i: exit code $?"
  [ "$i" != 1 ] || wait_for 60 "the window to show" test "$(map_state)" = "IsViewable"
  # The first instance's loop has gone round again (its page asked for the
  # next slow command), so the queued call of this hand-over has had its turn.
  rm -f "$work/busy"
  wait_for 60 "the first instance to go on after second start $i" test -e "$work/busy"
  kill -0 "$first" 2>/dev/null || fail "the first instance ended after second start $i: $(tail -5 "$work/first.out")"
done
echo "second launch while busy: ok"
