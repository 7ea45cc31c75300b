#!/usr/bin/env bash
# Builds KLAS and runs its whole test suite: the scripted tests of every
# screen, the tests of the real terminal, files and printer (through a private
# print scheduler when run as root), and the end-to-end runs of the programs
# on a pseudo-terminal. As root it also makes, once, the test users that the
# tests of shared folders run the programs as, and keeps them
# (scripts/remove-test-users.sh removes them).
#   ./test.sh              a normal build, in build/
#   ./test.sh --sanitize   the same under AddressSanitizer and UndefinedBehaviorSanitizer,
#                          in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")"

build=build
# Optimised, with line tables only (-g1): a failure's backtrace still names
# each line, and the build takes a quarter less time than with full debug
# information.
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  -DKLAS_WERROR=ON)
if [[ ${1:-} == --sanitize ]]; then
  build=build-sanitize
  options=(-DCMAKE_BUILD_TYPE=Debug -DKLAS_SANITIZE=ON -DKLAS_WERROR=ON)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  # What libraries keep for the life of a process is theirs to report.
  export LSAN_OPTIONS=suppressions=$PWD/tests/lsan-suppressions.txt:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

scripts/install-packages.sh test
# Ninja builds a fresh tree in two thirds of make's time; a tree configured
# before keeps the generator it was made with.
generator=()
if [[ ! -f $build/CMakeCache.txt ]] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
cmake -S . -B "$build" "${generator[@]}" "${options[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"

# The printing tests print through a real scheduler of their own.
if [[ $(id -u) -eq 0 ]]; then
  cups_folder=$(mktemp -d /tmp/klas-cups.XXXXXX)
  trap 'tests/cups/start-cups.sh stop "$cups_folder" >/dev/null 2>&1 || true; rm -rf "$cups_folder"' EXIT
  KLAS_CUPS_ENV=$(tests/cups/start-cups.sh start "$cups_folder")
  export KLAS_CUPS_ENV
fi

ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
