#!/usr/bin/env bash
# A copy of the launcher, started through a link with "start" as its first argument and an
# environment of two variables, from a folder whose decoy program lies where the working folder,
# PATH, the first argument or the link would lead:
#   below  its floor is above this system's glibc: one line on standard error, status 1, and
#          nothing else runs
#   above  its floor is met: it becomes the program beside its own file, with the same arguments
#          and environment
#   alone  its floor is met but nothing lies beside it: one line on standard error, status 1
#   launcher_test.sh below|above|alone LAUNCHER FLOOR BUNDLE_NAME
set -uo pipefail
case=$1 launcher=$2 floor=$3 bundle_name=$4
have=$(getconf GNU_LIBC_VERSION) && have=${have#glibc }
scratch=$(mktemp -d) && trap 'rm -rf -- "$scratch"' EXIT
scratch=$(realpath -- "$scratch")
printf '#!/bin/sh\necho decoy\n' >"$scratch/launched-program"
chmod +x "$scratch/launched-program"

if [ "$case" = alone ]; then
  mkdir "$scratch/alone"
  cp -- "$launcher" "$scratch/alone/launcher"
  launcher=$scratch/alone/launcher
fi
ln -s -- "$launcher" "$scratch/start"
/usr/bin/python3 -c 'import os, sys
os.chdir(sys.argv[1])
os.execve("start", ["start", "one", "two words"],
          {"PATH": sys.argv[1] + ":/usr/bin:/bin", "GREETING": "two words"})' "$scratch" \
  >"$scratch/out" 2>"$scratch/err"
status=$?

# Each argument a line; none, an empty file.
lines() { [ "$#" -eq 0 ] || printf '%s\n' "$@"; }
case $case in
below)
  want_status=1
  lines >"$scratch/want-out"
  lines "$bundle_name needs a Linux system with glibc $floor or newer; this one has $have." \
    >"$scratch/want-err" ;;
above)
  want_status=0
  lines start one "two words" -- "PATH=$scratch:/usr/bin:/bin" "GREETING=two words" \
    >"$scratch/want-out"
  lines >"$scratch/want-err" ;;
alone)
  want_status=1
  lines >"$scratch/want-out"
  lines "$bundle_name: cannot start $scratch/alone/launched-program: No such file or directory" \
    >"$scratch/want-err" ;;
esac
if [ "$status" -ne "$want_status" ] || ! cmp -s "$scratch/want-out" "$scratch/out" ||
  ! cmp -s "$scratch/want-err" "$scratch/err"; then
  echo "FAILED ($case): status $status (want $want_status)"
  diff "$scratch/want-out" "$scratch/out"
  diff "$scratch/want-err" "$scratch/err"
  exit 1
fi
