#!/usr/bin/env bash
# The window draws the same pixels from a bundle that carries its libraries, with ICU's data
# replaced by an empty package, as from the system's libraries with ICU's full data: every phase,
# in English and in German, with the progress sweep standing still. Run on a display
# (desktop-session).
#   window_without_icu_data_test.sh SYSTEM_SHOTS CARRIED_SHOTS COMPARE SCRATCH
set -uo pipefail
system=$1 carried=$2 compare=$3 scratch=$4
rm -rf "$scratch"
failures=0
for lang in C.UTF-8 de_DE.UTF-8; do
  for variant in system carried; do
    env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=$lang QT_QPA_PLATFORM=xcb "${!variant}" \
      --still "$scratch/$lang/$variant" >/dev/null || { echo "FAILED: $variant shots in $lang"; exit 1; }
  done
  for picture in "$scratch/$lang/system"/*.png; do
    name=${picture##*/}
    differing=$("$compare" -metric AE "$picture" "$scratch/$lang/carried/$name" null: 2>&1)
    if [ "$differing" != 0 ]; then
      echo "FAILED: $lang ${name%.png}: $differing pixels differ"
      failures=$((failures + 1))
    fi
  done
done
# The German window says something else than the English one, or the comparison proves nothing.
if "$compare" -metric AE "$scratch/C.UTF-8/carried/failed.png" \
  "$scratch/de_DE.UTF-8/carried/failed.png" null: >/dev/null 2>&1; then
  echo "FAILED: the German window is the English one"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "every phase draws the same pixels in both languages"
exit $((failures != 0))
