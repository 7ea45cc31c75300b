#!/usr/bin/env bash
# Makes docs/report.png, the README's picture of a class report: the sample
# sheets of docs/report-sample.csv stored by klasdata import into a new
# ASSIGN.REC, the report of CLASS 5 made by klasdata report, and its first
# page drawn by poppler's pdftoppm. Makes docs/card.png, the picture of a
# record card, the same way: the tests of docs/card-sample.csv in a folder
# whose KLAS.CFG is docs/card-sample.cfg, the first of the cards of CLASS 5.
# The date and the paper are fixed, so that the pictures change only when
# the report does; the test suite fails when they no longer match what
# klasdata makes (tests/e2e/report_test.cc).
#   scripts/report-picture.sh [BUILD]   BUILD: the build folder, build/ by default
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target klasdata >/dev/null
klasdata=$(cd "$build/klas" && pwd)/klasdata
csv=$(pwd)/docs/report-sample.csv
card_csv=$(pwd)/docs/card-sample.csv
card_settings=$(pwd)/docs/card-sample.cfg
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
(
  cd "$folder"
  "$klasdata" import "$csv" ASSIGN.REC >/dev/null
  # 1 March 2027, on A4.
  SOURCE_DATE_EPOCH=1803859200 PAPERSIZE=a4 "$klasdata" report ASSIGN.REC --class "CLASS 5" \
    -o report.pdf >/dev/null
  pdftoppm -png -r 96 -f 1 -l 1 -singlefile report.pdf report
  cp "$card_settings" KLAS.CFG
  "$klasdata" import "$card_csv" TESTS.REC >/dev/null
  SOURCE_DATE_EPOCH=1803859200 PAPERSIZE=a4 "$klasdata" report TESTS.REC --cards \
    --class "CLASS 5" -o cards.pdf >/dev/null
  pdftoppm -png -r 96 -f 1 -l 1 -singlefile cards.pdf card
)
cp "$folder/report.png" docs/report.png
cp "$folder/card.png" docs/card.png
echo "docs/report.png and docs/card.png made"
