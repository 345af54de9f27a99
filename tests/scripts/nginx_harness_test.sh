#!/usr/bin/env bash
# scripts/nginx-harness with an ordinary user's PATH (no /usr/sbin, where Debian puts nginx), and
# --port: a release made for a port is served there again after a restart, and a port that is
# taken is refused; its failures name it on every line.
#   nginx_harness_test.sh HARNESS
set -euo pipefail
harness=$1
export PATH=/usr/bin:/bin
folder=$(mktemp -d "${TMPDIR:-/tmp}/nginx-harness-test-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf -- "$folder"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

mkdir "$folder/www"
echo "the release" >"$folder/www/release.bin"

# Starts the harness with the given options; waits for its URL.
serve() {
  rm -f "$folder/state/url"
  "$harness" --root "$folder/www" --state "$folder/state" --authority "$folder/authority" "$@" \
    >"$folder/harness.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do
    [ -s "$folder/state/url" ] && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.05
  done
  fail "the harness did not serve: $(cat "$folder/harness.log")"
}
fetch() {
  curl --silent --show-error --fail --cacert "$folder/authority/ca.pem" "$1/release.bin"
}
stop_last() {
  kill -TERM "${pids[-1]}"
  wait "${pids[-1]}" || true
  unset 'pids[-1]'
}

serve
first=$(cat "$folder/state/url")
[ "$(fetch "$first")" = "the release" ] || fail "nothing served at $first"
port=${first##*:}

# Taken while the first one runs: refused, nothing else started.
status=0
"$harness" --root "$folder/www" --state "$folder/other" --port "$port" >"$folder/taken.log" 2>&1 ||
  status=$?
[ "$status" -eq 1 ] || fail "a taken port gave status $status: $(cat "$folder/taken.log")"
grep -q "port $port is taken" "$folder/taken.log" || fail "no reason given: $(cat "$folder/taken.log")"

# Whatever fails, every line on standard error names the harness, with the status its help lists.
while IFS='|' read -r expected arguments; do
  status=0
  # shellcheck disable=SC2086 # the arguments of a case are words
  "$harness" $arguments >/dev/null 2>"$folder/failed.log" || status=$?
  [ "$status" -eq "$expected" ] || fail "$arguments gave status $status: $(cat "$folder/failed.log")"
  [ -s "$folder/failed.log" ] || fail "$arguments said nothing"
  if grep -v '^nginx-harness: ' "$folder/failed.log"; then
    fail "$arguments wrote lines without the harness's name"
  fi
done <<CASES
2|--root $folder/missing --state $folder/failed
2|--unknown
1|--root $folder/www --state $folder/www/release.bin/state
1|--authority $folder/www/release.bin/authority --authority-only
CASES

# An authority that is private already is used as it is, also on a read-only view (the build tree
# in an ordinary user's home, as the end-to-end suite sees it), where the machine can make one.
view=$folder/read-only-view
mkdir "$view"
# Runs the command in a mount namespace where the view shows the authority read-only.
in_read_only_view() {
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare --user --map-root-user --mount bash -c \
    'mount --bind "$1" "$2" && mount -o remount,bind,ro "$2" && shift 2 && "$@"' \
    _ "$folder/authority" "$view" "$@"
}
if in_read_only_view true 2>/dev/null; then
  in_read_only_view "$harness" --authority "$view" --authority-only >"$folder/read-only.log" 2>&1 ||
    fail "a private authority on a read-only view was refused: $(cat "$folder/read-only.log")"
fi

stop_last
serve --port="$port"
[ "$(cat "$folder/state/url")" = "$first" ] || fail "served at $(cat "$folder/state/url"), not $first"
[ "$(fetch "$first")" = "the release" ] || fail "nothing served again at $first"
stop_last
echo "served at $first, and again there after a restart"
