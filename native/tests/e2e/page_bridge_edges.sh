#!/usr/bin/env bash
# End-to-end: the page's bridge in the real program at its edges (the page
# is edges_page/). Calls whose texts hold a lone UTF-16 surrogate are
# answered, and so is one nested too deeply (rejected, with the reason);
# after a reload while a request is held at the service, the new
# document's request gets its own answer and not the old one's; navigations
# within the document and a subframe's load keep a pending answer; a
# navigation away from the page made by a script is refused, and links
# followed away from it go to the system's opener within the shell-open
# scope.
set -euo pipefail
bin=$1 winhost=$2 page=$3
source "$(dirname "$0")/lib.sh"
e2e_session x "$0" "$@"
use_python

bridge_program_world
log="$XDG_DATA_HOME/Velmora/Tray/logs/tray.log"
hold() {  # path, true|false
  curl -fsS -X POST "$base/__sim/hold" -H 'Content-Type: application/json' \
    -d "{\"method\":\"GET\",\"path\":\"$1\",\"held\":$2}" > /dev/null || fail "hold $1 $2"
}
# The report of a stage, decoded.
stage() { grep "result.example/$1%7C" "$work/opened.txt" 2>/dev/null | tail -n 1 | sed 's|.*result.example/||'; }
reported() { [ -n "$(stage "$1")" ]; }
report_of() { url_decode "$(stage "$1")" | sed "s/^$1|//"; }
requests_to() { curl -fsS "$base/__sim/requests" | python3 -c "import json,sys; print(sum(1 for r in json.load(sys.stdin) if r['path'] == sys.argv[1]))" "$1"; }

hold /tray/manifest.json true
hold /api/v1/subscriptions/plans true
"$bin/velmora-tray" > "$work/tray.out" 2>&1 &
pids+=($!)

wait_for 150 "the first document's report" reported first
first=$(report_of first)
python3 - "$first" <<'PY' || fail "first document saw: $first"
import json, sys
got = json.loads(sys.argv[1])
assert got == {"name": ["err", "command no\ufffdpe not found"], "args": ["ok", "0.2.26"],
               "refused": ["err", "the program refused the call"]}, got
PY

grep -q 'bridge: refused a message nested too deeply: ' "$log" || fail "the refusal's reason is not in the log"

wait_for 150 "the second document to be ready" reported ready
wait_for 60 "the second document's request at the service" test "$(requests_to /api/v1/subscriptions/plans)" -ge 1
# The first document's request is answered now, then the second's.
hold /tray/manifest.json false
hold /api/v1/subscriptions/plans false
wait_for 150 "the second document's report" reported second
second=$(report_of second)
python3 - "$second" <<'PY' || fail "second document saw: $second"
import json, sys
got = json.loads(sys.argv[1])
assert got["plans"].startswith("a list of "), got
assert got["at"].startswith("velmora://localhost/"), got
PY

grep -q 'navigation away from the page refused: https://away.example/by-script' "$log" \
  || fail "the script's navigation was not refused"
opened=$(grep -v 'result.example/' "$work/opened.txt" || true)
[ "$opened" = https://velmora.example/followed ] \
  || fail "opened outside the page: $opened"
echo "page bridge edges: ok"
