#!/usr/bin/env bash
# Fails when a file includes a header of a room it may not include: every
# include runs down the layers of the README's map of the code. Each line of
# the table is a room and the rooms below it that it may include (besides
# itself): only those it does include, so that a new way across the layers
# is chosen here and on the map, not found afterwards. The tests,
# benchmarks and fuzz targets may include any room.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A may_include=(
  [text]=""
  [platform]="text"
  [store]="text platform"
  [terminal]="text platform"
  [posix]="text platform terminal"
  [screens]="text platform"
  [messages]="platform store"
  [forms]="platform screens"
  [session]="platform store screens forms"
  [lookup]="platform store messages session"
  [engine]="platform store posix messages forms session lookup"
  [assign]="session engine"
  [exam]="session engine"
  [menu]="platform posix screens"
  [exchange]="text platform store session assign exam"
  [report]="text platform store assign exam exchange"
  [klasdata]="text platform store posix exchange report"
  [launch]="platform posix"
)
# Headers of a room below that a room still may not include: the records are
# kept without a screen, so the store knows nothing of the console.
declare -A kept_out=(
  [store]="platform/console.h platform/commands.h"
)
open_rooms=" tests bench fuzz "

status=0
while IFS= read -r -d '' file; do
  room=${file%%/*}
  [[ $open_rooms == *" $room "* ]] && continue
  if [[ ! -v may_include[$room] ]]; then
    echo "$file: the room $room/ is not on the map of layers (scripts/check-layers.sh)"
    status=1
    continue
  fi
  allowed=" $room ${may_include[$room]} "
  refused=" ${kept_out[$room]:-} "
  while IFS= read -r included; do
    target=${included%%/*}
    if [[ $allowed != *" $target "* ]]; then
      echo "$file: includes $included, but $room/ may include only itself and: ${may_include[$room]:-nothing}"
      status=1
    elif [[ $refused == *" $included "* ]]; then
      echo "$file: includes $included, which $room/ may not include"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\/[^"]*\)".*/\1/p' "$file")
done < <(git ls-files -z '*.cc' '*.h')
exit $status
