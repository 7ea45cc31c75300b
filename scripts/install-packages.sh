#!/usr/bin/env bash
# Installs the Debian packages KLAS needs that are not there yet.
#   install-packages.sh run      to build and use the programs
#   install-packages.sh package  to build the Debian package too
#   install-packages.sh test     to build them and run every test
#   install-packages.sh fuzz     to build and run the fuzz targets (scripts/fuzz.sh)
set -euo pipefail

run_packages=(cmake g++ make pkg-config libncurses-dev libcsv-dev libxlsxwriter-dev zlib1g-dev
  libasound2-dev libansilove-dev cups-client libcairo2-dev libpango1.0-dev fonts-dejavu-core
  libzip-dev libexpat1-dev)
package_packages=("${run_packages[@]}" dpkg-dev file)
# LibreOffice Calc, headless, is the spreadsheet of klasdata's round-trip tests;
# Python's openpyxl writes workbooks as a third program would; locales has the
# sources localedef makes a teacher's locale of for the report's test.
test_packages=("${package_packages[@]}" ninja-build libgtest-dev libvterm-dev libpng-dev libbenchmark-dev
  clang-format cups cups-bsd tmux man-db fuse3 libfuse3-dev dosfstools lintian
  libreoffice-calc-nogui poppler-utils strace python3-openpyxl locales)
# clang with its runtime libraries, libFuzzer and the sanitizers among them
# (libclang-rt-dev stands for the one of the default clang).
fuzz_packages=("${run_packages[@]}" clang libclang-rt-dev)

case "${1:-run}" in
  run) wanted=("${run_packages[@]}") ;;
  package) wanted=("${package_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  fuzz) wanted=("${fuzz_packages[@]}") ;;
  *) echo "usage: install-packages.sh run|package|test|fuzz" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "${missing[@]}"
