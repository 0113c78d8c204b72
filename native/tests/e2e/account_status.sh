#!/usr/bin/env bash
# End-to-end: the account status through the development harness, with the
# stand-ins, a throw-away keyring and the maker simulation as child
# processes. Signed out it is the empty shape; after a sign-in it carries the
# profile, the account's key, Claude Desktop's key prefix and the running
# plan; a profile refused with 401 ends the stored session.
set -euo pipefail
bin=$1 winhost=$2
source "$(dirname "$0")/lib.sh"
e2e_session - "$0" "$@"

use_python
start_sim
dev_host_env
export VELMORA_DEV_ENDPOINT="$base"
private_keyring

invoke() { "$bin/velmora-dev" invoke "$@" | tail -1; }
no_session='{"ok":{"logged_in":false,"user":null,"activated":false,"api_key":null,"api_key_prefix":null,"registry_key_prefix":null,"subscription":null,"error":null}}'

answer=$(invoke account_status '{}')
[ "$answer" = "$no_session" ] || fail "signed out: $answer"

answer=$(invoke account_login '{"email":"user@example.com","password":"correct horse","rememberMe":false}')
echo "$answer" | grep -q '"ok":{"id":"u-1001"' || fail "login: $answer"

answer=$(invoke account_status '{}')
echo "$answer" | python3 -c '
import json, sys
s = json.load(sys.stdin)["ok"]
assert list(s) == ["logged_in", "user", "activated", "api_key", "api_key_prefix", "registry_key_prefix",
                   "subscription", "error"], list(s)
assert s["logged_in"] is True and s["activated"] is True and s["error"] is None, s
assert s["user"]["id"] == "u-1001", s
assert s["api_key"] == "sk-vel-1001-4f9a2c" and s["api_key_prefix"] == "sk-vel-1001...", s
assert s["registry_key_prefix"] == "sk-vel-1001", s  # the key the sign-in wrote for Claude Desktop
assert s["subscription"]["plan_id"] == "p3" and s["subscription"]["status"] == "active", s
assert list(s["subscription"]) == ["id", "plan_id", "plan_name", "start_date", "end_date", "status", "payment_method"]
' || fail "signed in: $answer"

# The three requests went out with the stored session's token.
curl -s "$base/__sim/requests" | python3 -c '
import json, sys
reqs = json.load(sys.stdin)
want = ["/api/v1/users/me", "/api/v1/apikeys/desktop/active", "/api/v1/subscriptions/me"]
got = [r for r in reqs if r["path"] in want]
assert [r["path"] for r in got][-3:] == want, [r["target"] for r in got]
for r in got[-3:]:
    auth = [v for k, v in r["headers"] if k.lower() == "authorization"]
    assert auth and auth[0].startswith("Bearer sim-token-"), r
' || fail "status requests"

# The web API no longer accepts the session: it ends here.
curl -s -X POST "$base/__sim/script" -d '{"method":"GET","path":"/api/v1/users/me","status":401,"body":"{\"detail\":\"expired\"}","times":1}' > /dev/null
answer=$(invoke account_status '{}')
echo "$answer" | grep -q '"logged_in":false,.*"error":"登录已过期"' || fail "expired: $answer"
answer=$(invoke account_status '{}')
[ "$answer" = "$no_session" ] || fail "after expiry: $answer"
echo "account status: ok"
