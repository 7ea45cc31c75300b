#!/usr/bin/env bash
# Makes docs/report.png, the README's picture of a class report: the sample
# sheets of docs/report-sample.csv stored by klasdata import into a new
# ASSIGN.REC, the report of CLASS 5 made by klasdata report, and its first
# page drawn by poppler's pdftoppm. The date and the paper are fixed, so that
# the picture changes only when the report does; the test suite fails when
# it no longer matches what klasdata makes (tests/e2e/report_test.cc).
#   scripts/report-picture.sh [BUILD]   BUILD: the build folder, build/ by default
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target klasdata >/dev/null
klasdata=$(cd "$build/klas" && pwd)/klasdata
csv=$(pwd)/docs/report-sample.csv
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
(
  cd "$folder"
  "$klasdata" import "$csv" ASSIGN.REC >/dev/null
  # 1 March 2027, on A4.
  SOURCE_DATE_EPOCH=1803859200 PAPERSIZE=a4 "$klasdata" report ASSIGN.REC --class "CLASS 5" \
    -o report.pdf >/dev/null
  pdftoppm -png -r 96 -f 1 -l 1 -singlefile report.pdf report
)
cp "$folder/report.png" docs/report.png
echo "docs/report.png made"
