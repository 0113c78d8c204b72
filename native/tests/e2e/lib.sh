# Shared by the end-to-end scripts (sourced): a session of their own, a work
# folder cleaned up with every process they started, waiting, failing, the
# maker simulation, the development host's folders and a private keyring.

# A process that is still ending may write into the folder while it goes:
# the removal is tried twice and never fails the test (under set -e a failing
# command in the exit trap would).
e2e_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work" 2>/dev/null || rm -rf "$work" 2>/dev/null || true
}

# Re-runs the calling script under X (with "x") and on a session bus of its
# own (programs that read the credential store would otherwise start a
# Secret Service on a shared bus, which comes up locked), then makes the
# work folder $work, removed at the end with every process in $pids.
e2e_session() {
  local want_x=$1; shift
  if [ "$want_x" = x ] && [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a "$@"; fi
  if [ -z "${VELMORA_E2E_OWN_BUS:-}" ]; then VELMORA_E2E_OWN_BUS=1 exec dbus-run-session -- "$@"; fi
  work=$(mktemp -d)
  pids=()
  trap e2e_cleanup EXIT
}

# Fails the test; with $log set, shows the program's log too.
fail() {
  echo "FAIL: $*" >&2
  if [ -n "${log:-}" ]; then echo "--- tray.log" >&2; cat "$log" >&2 2>/dev/null || true; fi
  exit 1
}

wait_for() {  # seconds, description, command...
  local limit=$1 what=$2; shift 2
  for _ in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  fail "timed out waiting for $what"
}

# Starts build/bin/maker-sim on a free port; sets $base to its address.
start_sim() {
  "$bin/maker-sim" --port 0 > "$work/sim.out" &
  pids+=($!)
  wait_for 30 "the simulation" test -s "$work/sim.out"
  base=$(head -1 "$work/sim.out")
}

# The stand-ins first on PATH, their home and the Windows folders under the
# work folder.
dev_host_env() {
  export PATH="$winhost:$PATH"
  export VELMORA_WINHOST_HOME="$work/winhost"
  export XDG_DATA_HOME="$work/winhost/AppData/Local"
  export APPDATA="$work/winhost/AppData/Roaming"
  export XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$XDG_DATA_HOME" "$APPDATA" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

# A Secret Service of this session's own, its keyring files in $XDG_DATA_HOME.
private_keyring() {
  eval "$(printf 'velmora-test' | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
}
