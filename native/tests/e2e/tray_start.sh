#!/usr/bin/env bash
# End-to-end: the real program under X with the stand-ins on PATH. It starts
# hidden and logs to its data directory, a test page's calls cross the real
# bridge and come back, a second start shows the window and exits 0, and
# without a data directory it still starts.
set -euo pipefail
bin=$1 winhost=$2 page=$3
out=${VELMORA_TEST_OUTPUT:-$(pwd)/test-output}
source "$(dirname "$0")/lib.sh"
e2e_session x "$0" "$@"
mkdir -p "$out"

# The system's URL opener, replaced by one that records the address.
mkdir -p "$work/bin"
cat > "$work/bin/rundll32" <<EOS
#!/bin/sh
printf '%s\n' "\$2" >> "$work/opened.txt"
EOS
chmod +x "$work/bin/rundll32"

dev_host_env
export PATH="$work/bin:$PATH"
export VELMORA_DEV_PAGE_ROOT="$page"
export VELMORA_DEV_WEBVIEW_PROXY="http://127.0.0.1:9"
log="$XDG_DATA_HOME/Velmora/Tray/logs/tray.log"
title="Velmora 桌面版助手 · Powered by Velmora"

map_state() { xwininfo -name "$title" 2>/dev/null | sed -n 's/.*Map State: //p'; }
window_shown() { [ "$(map_state)" = IsViewable ]; }

"$bin/velmora-tray" > "$work/first.out" 2>&1 &
pids+=($!)
wait_for 120 "the page's round trip" grep -qs 'result.example' "$work/opened.txt"

# The log file layout: RFC 3339 UTC, level in brackets, bare line feeds.
grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]*[1-9])?Z \[INFO\] Velmora tray 0\.2\.26 started$' "$log" \
  || fail "no start line in the file layout"
! grep -q $'\r' "$log" || fail "carriage return in the log"

# The page read telemetry (on), turned it off through the bridge, the
# keyless message asking to turn it on again was refused, and so were
# waiting requests of the channel without the key.
opened=$(grep -m1 'result.example/' "$work/opened.txt")
result=$(url_decode "${opened#*result.example/}")
[ "$result" = "done|true|command no_such_command not found|url not allowed on the configured scope: file:///etc/passwd|403,403,403" ] \
  || fail "page saw: $result"
grep -q "refused a message without this run's key" "$log" || fail "keyless message not refused"
wait_for 60 "the policy violation in the log" grep -q '\[WARN\] page: content security policy violation: img-src' "$log"

# Hidden at start; a second start shows it and ends with 0.
[ "$(map_state)" != "IsViewable" ] || fail "window shown at start"
"$bin/velmora-tray" > "$work/second.out" 2>&1 || fail "second start exit code $?"
wait_for 60 "the window to show" window_shown

"$winhost/reg" query 'HKCU\SOFTWARE\Velmora' /v TelemetryEnabled | grep -q 0x0 || fail "telemetry switch not written"
# The setup step wrote the policy baseline.
"$winhost/reg" query 'HKCU\SOFTWARE\Policies\Claude' /v inferenceProvider | grep -q 'REG_SZ    gateway' \
  || fail "policy baseline not written"
"$winhost/reg" query 'HKCU\SOFTWARE\Policies\Claude' /v disableDeploymentModeChooser | grep -q 'REG_DWORD    0x1' \
  || fail "policy baseline DWORD not written"
# A picture of the shown window, for people (taken after the checks above,
# which give it time to paint; nothing is asserted on it).
import -window root "$out/tray-window.png" || true
kill "${pids[0]}" || fail "the first instance ended by itself: $(cat "$work/first.out")"
wait "${pids[0]}" 2>/dev/null || true

# The real embedded page under its policy: the version label shows the
# program's version, and nothing was blocked.
export VELMORA_WINHOST_HOME="$work/winhost2" XDG_DATA_HOME="$work/winhost2/AppData/Local"
mkdir -p "$XDG_DATA_HOME"
log="$XDG_DATA_HOME/Velmora/Tray/logs/tray.log"
# The page fills the label from an answer of the program after it has
# loaded: the probe (run in the page once it has loaded) waits for the
# version to show, up to a minute, and then reports the label.
probe='const label = document.getElementById("version-info");
for (const end = Date.now() + 60000; label.textContent !== "v0.2.26" && Date.now() < end;)
  await new Promise((resolve) => setTimeout(resolve, 50));
return label.textContent;'
VELMORA_DEV_PAGE_ROOT= VELMORA_DEV_PAGE_PROBE="$probe" "$bin/velmora-tray" > "$work/real.out" 2>&1 &
pids+=($!)
wait_for 180 "the page probe" grep -q 'page probe:' "$log"
"$bin/velmora-tray" > /dev/null 2>&1 || fail "second start exit code $?"
wait_for 60 "the window to show" window_shown
grep -q '\[INFO\] page probe: v0.2.26$' "$log" || fail "version label: $(grep 'page probe' "$log")"
! grep -q '\] page: ' "$log" || fail "the page reported errors or policy violations"
import -window root "$out/tray-window-page.png" || true
kill "${pids[-1]}" || fail "the instance ended by itself: $(cat "$work/real.out")"
wait "${pids[-1]}" 2>/dev/null || true

# Without a data directory: terminal logging only.
env -u XDG_DATA_HOME HOME= "$bin/velmora-tray" > "$work/nodata.out" 2>&1 &
pids+=($!)
wait_for 120 "a start without a data directory" grep -q 'Velmora tray 0.2.26 started' "$work/nodata.out"
grep -Eq '^[0-9]{2}:[0-9]{2}:[0-9]{2} \[INFO\] Velmora tray 0\.2\.26 started$' "$work/nodata.out" || fail "console layout"
echo "tray start: ok"
