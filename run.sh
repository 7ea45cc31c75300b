#!/usr/bin/env bash
# Builds KLAS, puts the three programs and their screens into the teacher's
# folder (KLAS in the home folder, or the folder named by KLAS_HOME), plays
# the introduction there, and leaves a command prompt in that folder from
# which KLASWORK and KLASEXAM start by name. Typing "exit" at that prompt
# returns to where run.sh was started.
set -euo pipefail
source_folder=$(cd "$(dirname "$0")" && pwd)
folder=${KLAS_HOME:-$HOME/KLAS}

"$source_folder/scripts/install-packages.sh" run
build=$source_folder/build-package
cmake -S "$source_folder" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLAS_TESTS=OFF >/dev/null
cmake --build "$build" --target klas_package -j"$(nproc)" >/dev/null

# The programs and the screen images only: the teacher's record files in the
# folder are never touched.
mkdir -p "$folder"
for file in "$build"/klas/*; do
  case $(basename "$file") in
    ASSIGN.REC | TESTS.REC | TEMP1 | TEMP2) ;;
    *) cp -p "$file" "$folder/" ;;
  esac
done

cd "$folder"
./KLASMENU
PATH="$folder:$PATH" PS1='KLAS> ' exec bash --norc --noprofile -i
