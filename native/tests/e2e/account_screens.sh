#!/usr/bin/env bash
# End-to-end, what a user sees: the real program's window under X with the
# stand-ins and the maker simulation, signed in through its page as the
# simulated user. The account tab's active view, the usage dialog and the
# Feishu tab are pictured for people to look at ($out/screens/); the dates
# they show are today's: the running plan's end and the usage log's times are
# the simulation's dates (counted from the day it started) in the window's
# time zone, one with summer time.
set -euo pipefail
bin=$1 winhost=$2
out=${VELMORA_TEST_OUTPUT:-$(pwd)/test-output}
source "$(dirname "$0")/lib.sh"
e2e_session x "$0" "$@"
mkdir -p "$out/screens"

use_python
start_sim
dev_host_env
export VELMORA_DEV_ENDPOINT="$base"
export VELMORA_DEV_WEBVIEW_PROXY="http://127.0.0.1:9"
export VELMORA_WINHOST_OPEN=log
export TZ=Europe/Berlin
log="$XDG_DATA_HOME/Velmora/Tray/logs/tray.log"
opened="$VELMORA_WINHOST_HOME/opened-urls.log"
title="Velmora 桌面版助手 · Powered by Velmora"
private_keyring

# The probe (run in the page once it has loaded) waits for the window to be
# shown, signs in through the sign-in view, and then walks the views. At
# each view it opens https://step.example/NAME, which the rundll32 stand-in
# notes, and holds still a few seconds for the picture.
probe='const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (ok, what) => {
  for (const end = Date.now() + 90000; !ok();) {
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await sleep(50);
  }
};
const $ = (id) => document.getElementById(id);
const shown = (id) => $(id) && !$(id).hidden && $(id).getClientRects().length > 0;
const step = async (name) => {
  await window.__VELMORA__.shell.open("https://step.example/" + name);
  await sleep(4000);
};
await until(() => document.visibilityState === "visible", "the window");
await until(() => shown("acct-view-login"), "the sign-in view");
$("login-email").value = "user@example.com";
$("login-password").value = "correct horse";
$("login-submit").click();
await until(() => shown("acct-view-active") && /一切就绪/.test($("next-action-card").textContent), "the active view");
const expires = $("active-expires").textContent;
await step("active");
$("active-show-usage").click();
await until(() => document.querySelectorAll(".usage-log-row").length === 3, "the usage log");
const times = [...document.querySelectorAll(".usage-log-time")].map((e) => e.textContent);
await step("usage");
$("modal-close").click();
document.querySelector(".tabs .tab[data-tab=\"feishu\"]").click();
await until(() => shown("tab-feishu") && $("feishu-status-text").textContent.trim() !== "", "the Feishu tab");
await step("feishu");
return JSON.stringify({ expires, times });'

VELMORA_DEV_PAGE_PROBE="$probe" "$bin/velmora-tray" > "$work/tray.out" 2>&1 &
pids+=($!)
wait_for 180 "the page to load" grep -q '\[INFO\] page loaded$' "$log"
# A second start shows the window.
"$bin/velmora-tray" > /dev/null 2>&1 || fail "second start exit code $?"
window_id() { xwininfo -name "$title" 2>/dev/null | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p'; }
for view in active usage feishu; do
  wait_for 120 "the $view view" grep -qs "step.example/$view" "$opened"
  sleep 1  # for the picture only: the view has been drawn
  import -window "$(window_id)" "$out/screens/real-window-$view.png" || fail "no picture of the $view view"
done
wait_for 60 "the probe's outcome" grep -q 'page probe:' "$log"
seen=$(sed -n 's/.*\[INFO\] page probe: //p' "$log")

# What the window must show: the simulation's dates in the window's zone.
curl -sf "$base/__sim/account" > "$work/account.json"
python3 - "$work/account.json" "$seen" <<'PY' || fail "the page showed other dates: $seen"
import json, sys
from datetime import datetime
from zoneinfo import ZoneInfo
account = json.load(open(sys.argv[1]))
seen = json.loads(sys.argv[2])
zone = ZoneInfo("Europe/Berlin")
local = lambda t: datetime.strptime(t, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=ZoneInfo("UTC")).astimezone(zone)
running = next(s for s in account["subscriptions"] if s["status"] == "active")
end = local(running["end_date"])
assert end > datetime.now(zone), running
assert seen["expires"] == f"{end.year}/{end.month}/{end.day}", (seen["expires"], running["end_date"])
want = [local(l["created_at"]).strftime("%m-%d %H:%M") for l in account["logs"]]
assert seen["times"] == want, (seen["times"], want)
PY
echo "account screens: ok ($out/screens)"
