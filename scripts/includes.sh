#!/usr/bin/env bash
# Prints, for each folder of src/, the folders of ours it includes and how
# often, lowest floor first, so the direction of the layers can be read at a
# glance (docs/architecture.md explains the floors). A line marked "UP" names
# an include of a folder on a higher floor than the one including it.
set -euo pipefail
cd "$(dirname "$0")/../src"

floors=(base secrets config records diff tls transport check mailauth report update alerts rowstate files site history sentinel settings_table fleet app cli)

floor_of() {
  local i
  for i in "${!floors[@]}"; do
    if [ "${floors[$i]}" = "$1" ]; then echo "$i"; return; fi
  done
  echo 99
}

for folder in "${floors[@]}"; do
  [ -d "$folder" ] || continue
  mine=$(floor_of "$folder")
  line=""
  while read -r count used; do
    [ "$used" = "$folder" ] && continue
    mark=""
    if [ "$(floor_of "$used")" -gt "$mine" ]; then mark=" UP"; fi
    line+=" $used($count)$mark"
  done < <(grep -rhoE '^#include "[a-z_]+/' "$folder" | sed -E 's/#include "//; s#/##' | sort | uniq -c)
  printf '%-10s uses:%s\n' "$folder" "${line:- nothing of ours}"
done

for folder in */; do
  folder=${folder%/}
  [ "$(floor_of "$folder")" = 99 ] && echo "$folder: not in the list of floors"
done
exit 0
