#!/usr/bin/env bash
# Builds KLAS, puts the three programs and their screens into the teacher's
# folder (KLAS in the home folder, or the folder named by KLAS_HOME), plays
# the introduction there, and leaves a command prompt in that folder from
# which KLASWORK and KLASEXAM start by name, in capitals or small letters.
# Typing "exit" at that prompt returns to where run.sh was started.
set -euo pipefail
source_folder=$(cd "$(dirname "$0")" && pwd)
folder=${KLAS_HOME:-$HOME/KLAS}

"$source_folder/scripts/install-packages.sh" run
build=$source_folder/build-package
echo "Building KLAS (the first time takes a few seconds)..."
log=$(mktemp)
# Each part as it is done; everything the build said goes to the log.
if ! { cmake -S "$source_folder" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLAS_TESTS=OFF &&
  cmake --build "$build" --target klas_package -j"$(nproc)"; } 2>&1 | tee "$log" |
  { grep --line-buffered -E 'Built target' | sed -u -E 's/^.*Built target /  built /' || true; }; then
  # What failed, without the lines that only tell the progress.
  grep -v -E '^\[ *[0-9]+%\]|^-- ' "$log" | tail -n 40 >&2
  echo "The build of KLAS failed; the lines above say why." >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"

# The programs and the screen images only: the teacher's record files in the
# folder are never touched.
mkdir -p "$folder"
for file in "$build"/klas/*; do
  case $(basename "$file") in
    ASSIGN.REC | TESTS.REC | ASSIGN.UND | TESTS.UND | TEMP1 | TEMP2) ;;
    *) cp -p "$file" "$folder/" ;;
  esac
done

echo "Starting KLAS in $folder"
cd "$folder"
./KLASMENU

# The prompt: the programs on PATH, and their names in small letters too.
prompt=$build/klas-prompt.rc
{
  echo "PATH=${folder@Q}:\$PATH"
  echo "PS1='KLAS> '"
  for program in KLASMENU KLASWORK KLASEXAM; do
    echo "alias ${program,,}=$program"
  done
} >"$prompt"
exec bash --noprofile --rcfile "$prompt" -i
