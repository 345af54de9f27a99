#!/usr/bin/env bash
# tests/e2e/run-isolated on its own, as root or as an ordinary user: inside, the account's home is
# the folder given, a folder kept from the real home is there read-only, the test authority is in
# the system's trust store and the display has its session; the command has no capability, so
# file permissions hold for it, and default signal handling, also for a signal the caller
# ignored; outside, nothing of it is seen. SIGTERM, SIGINT and SIGHUP end it with everything
# inside, and a command that the home's cover would hide is refused, pointing at --keep.
# Exits 77 (a skip) where the machine refuses the isolation; where the machine grants a mount in a
# namespace of the caller's own, a skip of run-isolated is a failure.
#   run_isolated_test.sh RUN-ISOLATED
set -euo pipefail
run_isolated=$1
export PATH=/usr/bin:/bin
home=$(getent passwd "$(id -u)" | cut -d: -f6)
folder=$(mktemp -d "${TMPDIR:-/tmp}/run-isolated-test-XXXXXX")
kept=""
cleanup() {
  rm -rf -- "$folder"
  [ -z "$kept" ] || rm -rf -- "$kept"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

help=$("$run_isolated" --help 2>/dev/null) || fail "--help failed"
for option in --home --fresh-home --keep --trust --display "exit status"; do
  grep -q -- "$option" <<<"$help" || fail "--help does not mention $option"
done
"$run_isolated" --version >/dev/null || fail "--version failed"
status=0
"$run_isolated" --no-such-option -- true 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "a wrong option gave status $status"

mkdir "$folder/clean-home"
echo "inside" >"$folder/clean-home/marker"
kept=$(mktemp -d "$home/.run-isolated-test-XXXXXX")
echo "kept" >"$kept/file"
/usr/bin/openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
  -subj "/CN=run-isolated test authority" -keyout "$folder/ca.key" -out "$folder/ca.pem" 2>/dev/null

status=0
# Started as a background job is, with SIGINT ignored.
(trap '' INT; exec "$run_isolated" --home="$folder/clean-home" --keep "$kept" \
  --trust "$folder/ca.pem" --display -- /bin/sh -c '
    set -e
    [ "$(cat "$1/marker")" = inside ] || { echo "the home is not the one given"; exit 1; }
    [ "$(cat "$2/file")" = kept ] || { echo "the kept folder is missing"; exit 1; }
    if touch "$2/written" 2>/dev/null; then echo "the kept folder is writable"; exit 1; fi
    # Both forms of the store, as the download may take either.
    /usr/bin/openssl verify -no-CAfile -no-CAstore -CApath /etc/ssl/certs "$3" >/dev/null ||
      { echo "the authority is not trusted in the hashed folder"; exit 1; }
    /usr/bin/openssl verify -no-CApath -no-CAstore -CAfile /etc/ssl/certs/ca-certificates.crt \
      "$3" >/dev/null || { echo "the authority is not trusted in the bundle file"; exit 1; }
    [ -n "$DISPLAY" ] && [ -d "$XDG_RUNTIME_DIR" ] && [ -n "$DBUS_SESSION_BUS_ADDRESS" ] ||
      { echo "no display session"; exit 1; }
    for set in CapPrm CapEff CapAmb SigIgn SigBlk; do
      grep -q "^$set:[[:space:]]*0*\$" /proc/self/status ||
        { echo "the command starts with $(grep "^$set:" /proc/self/status)"; exit 1; }
    done
    mkdir "$1/read-only"
    chmod 555 "$1/read-only"
    if touch "$1/read-only/file" 2>/dev/null; then echo "a read-only folder was written"; exit 1; fi
    chmod 755 "$1/read-only"
    touch "$1/made-inside"
    exit 5' inside "$home" "$kept" "$folder/ca.pem") >"$folder/log" 2>&1 || status=$?
if [ "$status" -eq 77 ]; then
  # Asked without run-isolated: a bind mount in a mount namespace of our own (in a user namespace
  # where we are root, unless we are root already).
  probe=(/usr/bin/unshare --mount --propagation private)
  [ "$(id -u)" -eq 0 ] || probe=(/usr/bin/unshare --user --map-root-user --mount --propagation private)
  if "${probe[@]}" -- /bin/sh -c 'mount --bind "$1" "$1"' probe "$folder" 2>/dev/null; then
    fail "run-isolated skipped where the machine grants the mounts: $(cat "$folder/log")"
  fi
  cat "$folder/log"
  exit 77
fi
[ "$status" -eq 5 ] || fail "the command ended with $status: $(cat "$folder/log")"
[ -e "$folder/clean-home/made-inside" ] || fail "nothing written into the given home"
[ ! -e "$home/made-inside" ] || fail "the real home was written"
[ ! -e "$home/marker" ] || fail "the given home is seen outside"
if /usr/bin/openssl verify "$folder/ca.pem" >/dev/null 2>&1 ||
  grep -q "$(sed -n 2p "$folder/ca.pem")" /etc/ssl/certs/ca-certificates.crt; then
  fail "the authority is trusted outside"
fi

# Ends within SECONDS of the signal, with STATUS, and leaves nothing of the namespace running.
# NAME, SIGNAL, STATUS, SECONDS, then whether the command ignores the signal.
stop_case() {
  local name=$1 signal=$2 expected=$3 seconds=$4 ignores=$5 mark=$((50000 + RANDOM)) pid status
  local ignore=""
  [ "$ignores" = ignores ] && ignore="trap '' TERM INT HUP;"
  "$run_isolated" -- /bin/sh -c "$ignore sleep $mark & wait" >/dev/null 2>&1 &
  pid=$!
  # Once the command runs inside.
  for _ in $(seq 100); do pgrep -f "^sleep $mark\$" >/dev/null && break; sleep 0.05; done
  kill "-$signal" "$pid"
  for _ in $(seq $((seconds * 10))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    fail "$name: still running ${seconds}s after SIG$signal"
  fi
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq "$expected" ] || fail "$name: ended with $status, not $expected"
  ! pgrep -f "^sleep $mark\$" >/dev/null || fail "$name: left a process of the namespace running"
}
stop_case "SIGTERM" TERM 143 3 default
stop_case "SIGINT" INT 130 3 default
stop_case "SIGHUP" HUP 129 3 default
stop_case "SIGTERM to a command that ignores it" TERM 143 9 ignores

# A command that covering the home would hide is refused up front, pointing at --keep.
printf '#!/bin/sh\necho ran from the home\n' >"$kept/command"
chmod 755 "$kept/command"
status=0
said=$("$run_isolated" --fresh-home -- "$kept/command" 2>&1) || status=$?
[ "$status" -eq 2 ] && [[ "$said" == *"--keep $kept"* ]] ||
  fail "a command in the covered home gave status $status: $said"
said=$("$run_isolated" --fresh-home --keep "$kept" -- "$kept/command") ||
  fail "a kept command did not run: $said"
[ "$said" = "ran from the home" ] || fail "a kept command said: $said"
echo "isolated: the given home, the kept folder read-only, the authority trusted, a display;"
echo "ended by SIGTERM, SIGINT and SIGHUP with all inside; a hidden command pointed at --keep"
