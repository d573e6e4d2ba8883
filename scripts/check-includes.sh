#!/usr/bin/env bash
# Checks the one rule of the folders: a subsystem includes only its own headers and those of the
# subsystems below it. Run by CTest; prints every include that breaks the rule and exits 1.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A allowed=(
  [base]="base"
  [compound]="compound base"
  [sheet]="sheet base"
  [biff8]="biff8 sheet compound base"
  [csv]="csv sheet base"
  [xlsx]="xlsx sheet base"
  [engines]="engines base"
  [catalogue]="catalogue base"
  [journal]="journal catalogue base"
  [runner]="runner journal catalogue sheet biff8 csv xlsx compound engines base"
  [delivery]="delivery journal catalogue base"
  [app]="app delivery runner journal catalogue sheet biff8 csv xlsx compound engines base"
)
status=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    included=$(sed -E 's/.*#include "([a-z0-9_]+)\/.*/\1/' <<<"$hit")
    if [[ " ${allowed[$folder]} " != *" $included "* ]]; then
      echo "$file includes $included/, which $folder/ may not include" >&2
      status=1
    fi
  done < <(grep -rnE '^#include "[a-z0-9_]+/' "$folder" || true)
done
exit $status
