#!/usr/bin/env bash
# Measures what KLASWORK (or another program of the package) costs while it
# waits at its main menu: processor time and bytes sent to the terminal over a
# few seconds after its first screen. Exits non-zero when it uses 2% of one
# core or more, or sends anything.
#
#   scripts/measure-idle.sh [BUILD_FOLDER [SECONDS [PROGRAM MENU_IMAGE]]]
#   scripts/measure-idle.sh build 5 KLASEXAM TESTS.MEN
set -euo pipefail

build=${1:-build}
seconds=${2:-5}
shift $(( $# > 2 ? 2 : $# ))

if ! log=$(cmake --build "$build" --target klas_measure_idle klas_package 2>&1); then
  echo "$log" >&2
  exit 2
fi
exec "$build/tests/klas_measure_idle" "$build/klas" "$seconds" "$@"
