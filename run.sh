#!/usr/bin/env bash
# Builds KLAS and starts it as an installed package starts: the build is
# installed into a folder of the build (build-package/installed), and its
# launcher `klas` makes the teacher's folder (KLAS in the home folder, or the
# folder named by KLAS_HOME), puts the screens there, plays the introduction
# and leaves a command prompt in that folder from which KLASWORK and KLASEXAM
# start by name, in capitals or small letters. Typing "exit" at that prompt
# returns to where run.sh was started.
set -euo pipefail
source_folder=$(cd "$(dirname "$0")" && pwd)

"$source_folder/scripts/install-packages.sh" run
build=$source_folder/build-package
installed=$build/installed
echo "Building KLAS (the first time takes a few minutes, later ones seconds)..."
log=$(mktemp)
# Each part as it is done; everything the build said goes to the log.
if ! { cmake -S "$source_folder" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLAS_TESTS=OFF &&
  cmake --build "$build" -j"$(nproc)" &&
  cmake -E rm -rf "$installed" && cmake --install "$build" --prefix "$installed"; } 2>&1 | tee "$log" |
  { grep --line-buffered -E 'Built target' | sed -u -E 's/^.*Built target /  built /' || true; }; then
  # What failed, without the lines that only tell the progress.
  grep -v -E '^\[ *[0-9]+%\]|^-- ' "$log" | tail -n 40 >&2
  echo "The build of KLAS failed; the lines above say why." >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"

exec "$installed/bin/klas"
