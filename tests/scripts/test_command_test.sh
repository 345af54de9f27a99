#!/usr/bin/env bash
# scripts/test's command line: --help prints its usage and exits 0 without starting anything, and
# an argument it does not take is refused with status 2, in one line.
#   test_command_test.sh SCRIPTS/TEST
set -uo pipefail
test_command=$1
fail() {
  echo "FAILED: $*"
  exit 1
}
help=$(timeout 10 "$test_command" --help 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "--help ended with $status: $help"
[[ "$help" == "usage: scripts/test"* ]] || fail "--help printed: $help"
grep -q "^Exit status:" <<<"$help" || fail "--help names no exit status"
said=$(timeout 10 "$test_command" --bogus 2>&1 >/dev/null)
status=$?
[ "$status" -eq 2 ] && [ "$(wc -l <<<"$said")" -eq 1 ] ||
  fail "a wrong argument gave status $status: $said"
echo "scripts/test: --help, and a wrong argument refused"
