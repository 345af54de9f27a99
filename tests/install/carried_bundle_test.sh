#!/usr/bin/env bash
# A bundle that carries its libraries, as laid out: every ELF file asks only for the desktop
# baseline or for a copy the bundle holds under a name of its own, finds those copies through a
# RUNPATH relative to itself alone, and nothing in the bundle bears the name of a system library,
# which a module the system loads into the process could bind to.
#   carried_bundle_test.sh READELF BASELINE BUNDLE...
set -uo pipefail
readelf=$1 baseline=$2
shift 2
mapfile -t expressions < <(grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$baseline")
carried='-[0-9a-f]{8}\.so(\.[0-9]+)*$'
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
in_baseline() {
  local expression
  for expression in "${expressions[@]}"; do
    [[ $1 =~ $expression ]] && return 0
  done
  return 1
}

for bundle in "$@"; do
  frameworks=$bundle/Contents/Frameworks
  [ -f "$frameworks/carried-libraries.txt" ] || fail "$bundle lists nothing it carries"
  [ -f "$bundle/Contents/PlugIns/platforms/libqxcb.so" ] || fail "$bundle carries no X11 plugin"
  while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue
    name=${file##*/}
    dynamic=$("$readelf" --dynamic --wide "$file") || { fail "readelf $file"; continue; }
    if [[ $file == "$frameworks/"* && $name == lib* ]]; then
      [[ $name =~ $carried ]] || fail "$file bears a system library's name"
      grep -qF "Library soname: [$name]" <<<"$dynamic" || fail "$file is not named $name inside"
    fi
    needs_carried=0
    while read -r needed; do
      if in_baseline "$needed"; then
        continue
      fi
      needs_carried=1
      [[ $needed =~ $carried ]] || fail "$file asks for $needed, which is neither carried nor in the baseline"
      [ -f "$frameworks/$needed" ] || fail "$file asks for $needed, which the bundle lacks"
    done < <(sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]/\1/p' <<<"$dynamic")
    grep -q '(RPATH)' <<<"$dynamic" && fail "$file has an RPATH, which LD_LIBRARY_PATH cannot override"
    runpath=$(sed -n 's/.*(RUNPATH).*Library runpath: \[\(.*\)\]/\1/p' <<<"$dynamic")
    if [ "$needs_carried" -eq 1 ]; then
      folder=${file%/*}
      expected=\$ORIGIN$(realpath --relative-to="$folder" "$frameworks" | sed 's|^\.$||; s|^.|/&|')
      [ "$runpath" = "$expected" ] || fail "$file finds its libraries through '$runpath', not '$expected'"
    elif [ -n "$runpath" ]; then
      fail "$file needs only the baseline but searches '$runpath'"
    fi
  done < <(find "$bundle/Contents" -type f -print0)
done
if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "every ELF file of $# bundles carries its libraries under names of its own"
