# Shared by the end-to-end scripts (sourced): a session of their own, a work
# folder cleaned up with every process they started, waiting, failing, the
# maker simulation, the development host's folders and a private keyring.

# Ends the processes in $pids that still run and then removes the work
# folder: a program still ending (or a child of it) may write there, so the
# folder goes once they are gone, and its removal is tried until it succeeds.
# A process that ignores the request to end is killed after a generous half
# minute. Nothing here fails, so the script's own outcome stands.
e2e_cleanup() {
  local p end=$((SECONDS + 30)) left=()
  # Only this shell's own children that have not ended (`jobs` knows them):
  # the number of one that ended may already belong to another process.
  for p in $(jobs -pr); do
    [[ " ${pids[*]} " == *" $p "* ]] && left+=("$p")
  done
  for p in "${left[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${left[@]}"; do
    while kill -0 "$p" 2>/dev/null && [ "$SECONDS" -lt "$end" ]; do sleep 0.1; done
    kill -0 "$p" 2>/dev/null && { kill -KILL "$p" 2>/dev/null || true; }
    wait "$p" 2>/dev/null || true
  done
  until rm -rf "$work" 2>/dev/null; do
    [ "$SECONDS" -lt "$end" ] || { echo "warning: $work could not be removed" >&2; break; }
    sleep 0.1
  done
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

# For the scripts that read JSON with Python: the interpreter behind python3,
# found once. A version manager's shim in front of it runs a shell script of
# dozens of processes at every call, which on a busy machine costs seconds
# per check. Call at the top level, before python3 is used.
use_python() { py=$(command python3 -c 'import sys; print(sys.executable)'); }
python3() { "${py:?use_python was not called}" "$@"; }

# Decodes an address part made by encodeURIComponent.
url_decode() { printf '%b\n' "${1//%/\\x}"; }

# Fails the test; with $log set, shows the program's log too.
fail() {
  echo "FAIL: $*" >&2
  if [ -n "${log:-}" ]; then echo "--- tray.log" >&2; cat "$log" >&2 2>/dev/null || true; fi
  exit 1
}

# Polls the command every 0.1 s until it succeeds; the limit is wall-clock
# time, so a slow command does not stretch it, and it is a deadline only:
# a condition that holds ends the wait at once.
wait_for() {  # seconds, description, command...
  local limit=$1 what=$2; shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || fail "timed out after ${limit} s waiting for $what"
    sleep 0.1
  done
}

# Starts build/bin/maker-sim on a free port; sets $base to its address.
start_sim() {
  "$bin/maker-sim" --port 0 > "$work/sim.out" &
  pids+=($!)
  wait_for 60 "the simulation" test -s "$work/sim.out"
  base=$(head -1 "$work/sim.out")
}

# The stand-ins first on PATH, their home and the Windows folders under the
# work folder.
dev_host_env() {
  export PATH="$winhost:$PATH"
  export VELMORA_WINHOST_HOME="$work/winhost"
  export XDG_DATA_HOME="$work/winhost/AppData/Local"
  export LOCALAPPDATA="$work/winhost/AppData/Local"
  export APPDATA="$work/winhost/AppData/Roaming"
  export XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$XDG_DATA_HOME" "$APPDATA" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

# A Secret Service of this session's own, its keyring files in $XDG_DATA_HOME.
private_keyring() {
  eval "$(printf 'velmora-test' | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  # The daemon detaches before it owns its bus name; a program that asks the
  # bus first would have a second, locked daemon started for it, which then
  # waits forever for a password prompt.
  wait_for 60 "the Secret Service on the session bus" secret_service_owned
}
secret_service_owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}

# The world of a test that runs the program with a development page driving
# the bot bridge: the simulation, the stand-ins, the script archive's digest,
# the page from $page, a webview that reaches nothing outside, and a
# rundll32 of the test's own that writes each opened address to
# $work/opened.txt (the page reports its outcome that way).
bridge_program_world() {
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
}
