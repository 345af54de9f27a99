#!/usr/bin/env bash
# tests/support/in-root in the bookworm root that debian-root keeps, as root or as an ordinary
# user: inside, the root's user with the home given, the root read-only, the bundle read-only where
# the help says, the test authority in the root's trust store, nothing of the caller's environment
# but a desktop's, no capability; outside, the authority untrusted, and nothing the command
# started lives on. Also debian-root's answer for a root it keeps: the path, at once.
# Exits 77 (a skip) where there is no root or the machine refuses the sandbox.
#   in_root_test.sh IN-ROOT DEBIAN-ROOT ROOTS
set -euo pipefail
in_root=$1
debian_root=$2
roots=$3
export PATH=/usr/bin:/bin
root=$roots/bookworm
if [ ! -f "$root/etc/debian_version" ]; then
  echo "SKIPPED: no bookworm root in $roots (the test debian_root_bookworm makes it)"
  exit 77
fi
folder=$(mktemp -d "${TMPDIR:-/tmp}/in-root-test-XXXXXX")
trap 'rm -rf -- "$folder"' EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

help=$("$in_root" --help) || fail "--help failed"
for option in --home --bundle --trust "Exit status" /media/installer; do
  grep -q -- "$option" <<<"$help" || fail "--help does not mention $option"
done
status=0
"$in_root" --no-such-option "$root" true 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "a wrong option gave status $status"
status=0
"$in_root" "$folder" true 2>/dev/null || status=$?
[ "$status" -eq 1 ] || fail "a folder that is no root gave status $status"
status=0
"$debian_root" sid "$roots" 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "debian-root took an unknown suite (status $status)"
started=$SECONDS
[ "$("$debian_root" bookworm "$roots")" = "$(realpath "$root")" ] ||
  fail "debian-root did not name the root it keeps"
[ $((SECONDS - started)) -le 2 ] || fail "debian-root took $((SECONDS - started)) s for a kept root"

/usr/bin/openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
  -subj "/CN=in-root test authority" -keyout "$folder/ca.key" -out "$folder/ca.pem" 2>/dev/null
hash=$(/usr/bin/openssl x509 -noout -subject_hash -in "$folder/ca.pem")
mkdir -p "$folder/home" "$folder/Bundle.app/Contents"
# What the command checks inside, as a script in the bundle: ARGS are a line of the authority's
# PEM, its subject hash, and the argument of a sleep left running.
cat >"$folder/Bundle.app/Contents/check.sh" <<'INSIDE'
failed() { echo "inside: $*"; exit 1; }
[ "$(id -un):$(id -u)" = user:1000 ] || failed "runs as $(id)"
[ "$HOME" = /home/user ] && [ "$(getent passwd user | cut -d: -f6)" = /home/user ] ||
  failed "the home is not /home/user"
names=$(env | cut -d= -f1 | sort | tr '\n' ' ')
[ "$names" = "DISPLAY HOME LANG LOGNAME PATH PWD USER " ] || failed "the environment has $names"
! touch /usr/written 2>/dev/null || failed "the root is writable"
touch /tmp/written /var/tmp/written || failed "no writable temporary folders"
! touch /media/installer/Bundle.app/written 2>/dev/null || failed "the bundle is writable"
grep -q "$1" /etc/ssl/certs/ca-certificates.crt || failed "the authority is not in the bundle"
grep -q "$1" "/etc/ssl/certs/$2.0" || failed "no subject-hash link to the authority"
[ -e /etc/ssl/certs/ISRG_Root_X1.pem ] || failed "the root's own authorities are gone"
grep -q "^CapEff:[[:space:]]*0*$" /proc/self/status || failed "a capability is left"
echo made >/home/user/made-inside
/bin/sleep "$3" &
exit 5
INSIDE
# A marker of this run's own: the sleep started inside is found by it afterwards, if it lives.
sleep_for=3600.$$$RANDOM
status=0
env -i PATH=/usr/bin:/bin DISPLAY=:98 LANG=C.UTF-8 SECRET_OF_THE_CALLER=1 \
  "$in_root" --home "$folder/home" --bundle "$folder/Bundle.app" --trust="$folder/ca.pem" "$root" \
  -- /bin/sh /media/installer/Bundle.app/Contents/check.sh "$(sed -n 2p "$folder/ca.pem")" \
  "$hash" "$sleep_for" >"$folder/log" 2>&1 || status=$?
if [ "$status" -eq 77 ]; then
  cat "$folder/log"
  exit 77
fi
[ "$status" -eq 5 ] || fail "the command ended with $status: $(cat "$folder/log")"
[ "$(cat "$folder/home/made-inside")" = made ] || fail "nothing written into the given home"
if grep -q "$(sed -n 2p "$folder/ca.pem")" "$root/etc/ssl/certs/ca-certificates.crt"; then
  fail "the authority is trusted outside the sandbox"
fi
if left=$(pgrep -f "sleep $sleep_for"); then
  kill $left
  fail "a process the command started outlived it"
fi
echo "in-root: the root's user and home, read-only root and bundle, the authority trusted inside"
