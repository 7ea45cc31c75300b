#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench/) and runs them all: the
# record walks, the terminal writer's frames, klasdata's import, the real
# programs on a pseudo-terminal and klasdata's class report. Prints one table: each measure, its baseline from the same
# run, their ratio, the goal and whether it is met. No goal stops the script;
# it fails only when a benchmark cannot build or run, or finds the code under
# it doing something else than it should.
#   scripts/bench.sh           the full pass, about a minute
#   scripts/bench.sh --short   a few seconds: the benchmarks still build and run
set -euo pipefail
cd "$(dirname "$0")/.."

short=false
case "${1:-}" in
  "") ;;
  --short) short=true ;;
  *) echo "usage: scripts/bench.sh [--short]" >&2; exit 2 ;;
esac

build=build-bench
scripts/install-packages.sh test
# Optimised as a user's build is, warnings left as warnings like it: the test
# builds, which build the benchmarks too, stop at any warning.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKLAS_TESTS=OFF -DKLAS_BENCH=ON \
  -DKLAS_WERROR=OFF >/dev/null
if ! output=$(cmake --build "$build" -j"$(nproc)" --target klas_package klas_bench_scan \
  klas_bench_frame klas_bench_import klas_bench_pty klas_bench_report 2>&1); then
  echo "$output" >&2
  exit 1
fi

google_flags=()
pty_flags=()
if $short; then
  google_flags=(--benchmark_min_time=0.01)
  pty_flags=(--short)
fi

# The benchmarks' own reports go to a log; their rows make the table.
log=$build/bench.log
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
: >"$log"
failed=()
for run in "klas_bench_scan ${google_flags[*]}" "klas_bench_frame ${google_flags[*]}" \
  "klas_bench_import ${google_flags[*]}" "klas_bench_pty ${pty_flags[*]}" \
  "klas_bench_report ${pty_flags[*]}"; do
  read -r -a command <<<"$run"
  echo "== ${command[*]}" >>"$log"
  if ! "$build/bench/${command[0]}" "${command[@]:1}" >>"$rows" 2>>"$log"; then
    failed+=("${command[0]}")
  fi
done

cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
echo "KLAS benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) processors, ${cpu:-unknown processor}$($short && echo ', short pass')"
echo
echo "| Measure | Value | Baseline | Ratio | Goal | Met? |"
echo "|---|---|---|---|---|---|"
cat "$rows"
echo
echo "The benchmarks' own reports: $log"
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "Failed: ${failed[*]} (see $log)" >&2
  tail -n 20 "$log" >&2
  exit 1
fi
