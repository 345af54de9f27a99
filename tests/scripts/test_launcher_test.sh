#!/usr/bin/env bash
# The test launcher: the test's exit status or signal comes through; nothing the test started
# outlives it, neither a process it left behind nor, when whatever started the launcher dies, the
# test itself; and as root, a test run without capabilities has none, but for those kept.
#   test_launcher_test.sh TEST-LAUNCHER
set -euo pipefail
launcher=$1
export PATH=/usr/bin:/bin
folder=$(mktemp -d "${TMPDIR:-/tmp}/test-launcher-test-XXXXXX")
trap 'rm -rf -- "$folder"' EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}
running() {
  [ -e "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}
# Waits up to five seconds for the file $1 to hold a process identifier; prints it.
pid_in() {
  for _ in $(seq 500); do
    if [ -s "$1" ]; then
      cat "$1"
      return
    fi
    sleep 0.01
  done
  fail "$1 was never written"
}
# Whether the process $1 ends within five seconds.
ends() {
  for _ in $(seq 500); do
    running "$1" || return 0
    sleep 0.01
  done
  return 1
}

status=0
"$launcher" -- /bin/sh -c 'exit 3' || status=$?
[ "$status" -eq 3 ] || fail "an exit status of 3 came through as $status"
status=0
# In a subshell of its own, which says nothing of how its command ended.
("$launcher" -- /bin/sh -c 'kill -SEGV $$'; exit $?) 2>/dev/null || status=$?
[ "$status" -eq $((128 + 11)) ] || fail "SIGSEGV came through as status $status"

# Left behind in a session of its own, its parent gone: the launcher's child now, and killed.
"$launcher" -- /bin/sh -c 'setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $! >"$1"' \
  left "$folder/left"
left=$(pid_in "$folder/left")
ends "$left" || { kill -KILL "$left"; fail "a process the test left behind outlived it"; }

# Whatever started the launcher is killed outright: the test and what it started end too.
/bin/sh -c '"$1" -- /bin/sh -c "sleep 300 & echo \$! >\"\$1\"; sleep 300" test "$2" &
  wait' outer "$launcher" "$folder/started" &
outer=$!
started=$(pid_in "$folder/started")
kill -KILL "$outer"
wait "$outer" 2>/dev/null || true
ends "$started" || { kill -KILL "$started"; fail "the test outlived what started its launcher"; }

if [ "$(id -u)" -eq 0 ]; then
  effective() { "$launcher" "$@" -- /bin/sh -c 'grep "^CapEff:" /proc/self/status' | cut -f2; }
  [ "$(effective --without-capabilities)" = 0000000000000000 ] ||
    fail "without capabilities, the test has $(effective --without-capabilities)"
  [ "$(effective --without-capabilities --keep-capability 0)" = 0000000000000001 ] ||
    fail "keeping CAP_CHOWN, the test has $(effective --without-capabilities --keep-capability 0)"
  mkdir "$folder/read-only"
  chmod 555 "$folder/read-only"
  if "$launcher" --without-capabilities -- /bin/sh -c 'touch "$1/file"' test \
    "$folder/read-only" 2>/dev/null; then
    fail "a test without capabilities wrote into a read-only folder"
  fi
  chmod 755 "$folder/read-only"
fi
echo "the launcher passes the status on and leaves nothing of the test behind"
