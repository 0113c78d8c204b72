#!/usr/bin/env bash
# End-to-end, the main road: the real program and the harness with the
# stand-ins, a throw-away keyring and the maker simulation. Start-up writes
# the policy baseline and reports it; a sign-in stores the session, brings
# the account's key into Claude Desktop and restarts it; signing in again
# with the same key changes nothing.
set -euo pipefail
bin=$1 winhost=$2
out=${VELMORA_TEST_OUTPUT:-$(pwd)/test-output}
source "$(dirname "$0")/lib.sh"
e2e_session x "$0" "$@"
mkdir -p "$out"

use_python
start_sim
dev_host_env
export VELMORA_DEV_ENDPOINT="$base"
export VELMORA_DEV_WEBVIEW_PROXY="http://127.0.0.1:9"
log="$XDG_DATA_HOME/Velmora/Tray/logs/tray.log"
private_keyring

launches="$VELMORA_WINHOST_HOME/claude-launches.log"

# The telemetry events the simulation received, one "type status" a line
# (cheap enough to poll: no interpreter starts).
events() { curl -sf "$base/__sim/events"; }
has_event() { local all; all=$(events) && grep -qx "$1" <<< "$all"; }
policy() { "$winhost/reg" query 'HKCU\SOFTWARE\Policies\Claude' /v "$1" 2>/dev/null | sed -n "s/.*$1 *REG_[A-Z_]* *//p" | tr -d '\r'; }

# The program's page asks for the account status once after it has loaded
# and, signed in, applies the account's key itself (restarting Claude Desktop
# when that changes it). The sign-in below must come after that first look,
# which finds nobody signed in: the probe (run in the page once it has
# loaded) reports the account view the page settled on.
probe='const settled = () => [...document.querySelectorAll(".acct-view")].find(
  (v) => !v.hidden && v.id !== "acct-view-loading");
for (const end = Date.now() + 60000; !settled() && Date.now() < end;)
  await new Promise((resolve) => setTimeout(resolve, 50));
return settled() ? settled().id : "still loading";'
VELMORA_DEV_PAGE_PROBE="$probe" "$bin/velmora-tray" > "$work/tray.out" 2>&1 &
pids+=($!)
wait_for 120 "registry_baseline ok" has_event "registry_baseline ok"
# Each event is posted by a task of its own: they may arrive in any order.
wait_for 60 "tray_started ok" has_event "tray_started ok"
[ "$(policy inferenceProvider)" = gateway ] || fail "inferenceProvider"
[ "$(policy inferenceGatewayBaseUrl)" = "$base" ] || fail "inferenceGatewayBaseUrl: $(policy inferenceGatewayBaseUrl)"
[ "$(policy inferenceGatewayAuthScheme)" = bearer ] || fail "inferenceGatewayAuthScheme"
policy coworkEgressAllowedHosts | python3 -c 'import json,sys; assert len(json.load(sys.stdin)) == 29' || fail "allow-list"
[ "$(policy disableDeploymentModeChooser)" = 0x1 ] || fail "disableDeploymentModeChooser"

wait_for 180 "the page's first account view" grep -q 'page probe:' "$log"
grep -q '\[INFO\] page probe: acct-view-login$' "$log" || fail "the page's first account view: $(grep 'page probe' "$log")"

login() {
  "$bin/velmora-dev" invoke account_login '{"email":"user@example.com","password":"correct horse","rememberMe":false}'
}
answer=$(login | tail -1)
echo "$answer" | python3 -c 'import json,sys; u=json.load(sys.stdin)["ok"]; assert u["id"] == "u-1001" and list(u) == ["id","username","email","activation_status","balance_usd","total_spent"], u' \
  || fail "login answer: $answer"

key=sk-vel-1001-4f9a2c
[ "$(policy inferenceGatewayApiKey)" = "$key" ] || fail "policy key: $(policy inferenceGatewayApiKey)"
entry="$APPDATA/Claude-3p/configLibrary/06987d69-f5e6-47dd-ac67-e4b7c9a20001.json"
grep -q "\"$key\"" "$entry" || fail "config library entry"
test -f "$APPDATA/Claude-3p/configLibrary/_meta.json" || fail "_meta.json"
wait_for 60 "a Claude Desktop launch" test -s "$launches"
# The key was fetched with the stored session's token.
curl -s "$base/__sim/requests" | python3 -c '
import json, sys
reqs = [r for r in json.load(sys.stdin) if r["path"].endswith("/apikeys/desktop/active")]
auth = [v for r in reqs for k, v in r["headers"] if k.lower() == "authorization"]
assert auth and auth[-1].startswith("Bearer "), reqs' || fail "active key not fetched with the session"
# Each event is posted by a task of its own, so they may arrive in either
# order (the order they are recorded in is the integration tests' concern).
signed_in=$(events | { grep -E '^(account_login|auto_apply_key) ' || true; } | sort | tr '\n' ',')
[ "$signed_in" = "account_login ok,auto_apply_key changed," ] || fail "sign-in events: $signed_in"

# The same key again: nothing written, nothing restarted.
login > /dev/null
wait_for 60 "auto_apply_key noop" has_event "auto_apply_key noop"
[ "$(wc -l < "$launches")" = 1 ] || fail "Claude Desktop relaunched: $(cat "$launches"); events: $(events | tr '\n' ',')"

# The update check runs 5 s after start and finds the simulation's newer release.
wait_for 60 "update_available ok" has_event "update_available ok"
grep -q '\[INFO\] update available: 0.2.26 -> 0.2.27$' "$log" || fail "update announcement in tray.log"
[ "$(curl -s "$base/__sim/requests" | python3 -c 'import json,sys; print(sum(r["path"] == "/tray/manifest.json" for r in json.load(sys.stdin)))')" = 1 ] \
  || fail "one manifest fetch"
echo "main road: ok"
