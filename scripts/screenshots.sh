#!/usr/bin/env bash
# Takes the README's pictures again from the real programs: each is run on a
# pseudo-terminal and driven to its screen, the terminal's cells are read
# back, and klasimg draws them with the PC's font and colours into docs/.
#
#   scripts/screenshots.sh [BUILD_FOLDER]           makes docs/*.png again
#   scripts/screenshots.sh --check [BUILD_FOLDER]   fails when a picture in
#                                                   docs/ is not the screen
#                                                   the programs show now
# With --built (as the test suite runs it) the build folder is taken as it is.
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
built=false
while [[ ${1:-} == --* ]]; do
  case $1 in
    --check) check=true ;;
    --built) built=true ;;
    *) echo "usage: screenshots.sh [--check] [BUILD_FOLDER]" >&2; exit 2 ;;
  esac
  shift
done
build=${1:-build}

if ! $built; then
  if [[ ! -f $build/CMakeCache.txt ]]; then
    scripts/install-packages.sh test
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  if ! log=$(cmake --build "$build" --target klas_screenshots klasimg klas_package -j"$(nproc)" 2>&1); then
    echo "$log" >&2
    exit 2
  fi
fi

shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
"$build/tests/klas_screenshots" "$build/klas" "$shots"
stale=()
for shot in "$shots"/*; do
  name=$(basename "$shot")
  "$build/screens/klasimg" png "$shot" "$shots/$name.png"
  if $check; then
    cmp -s "$shots/$name.png" "docs/$name.png" || stale+=("docs/$name.png")
  else
    cp "$shots/$name.png" "docs/$name.png"
    echo "docs/$name.png"
  fi
done
if [[ ${#stale[@]} -gt 0 ]]; then
  echo "Not the screens the programs show now: ${stale[*]}." >&2
  echo "Run scripts/screenshots.sh to take them again." >&2
  exit 1
fi
