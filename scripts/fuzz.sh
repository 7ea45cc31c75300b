#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for a bounded time
# on a copy of its seed corpus, fuzz/corpus/TARGET.
#   scripts/fuzz.sh                    every target, FUZZ_SECONDS each (30 by default)
#   scripts/fuzz.sh keys record        only these targets
#   scripts/fuzz.sh --update-corpus    also merge into fuzz/corpus what added coverage
# Targets run side by side, as many at once as there are cores. An input that
# crashes, leaks, breaks a target's check or runs past FUZZ_TIMEOUT seconds
# (10 by default) is kept in build-fuzz/findings/TARGET/ (emptied at the
# start of the target's run), and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(image image_source keys utf8 terminal_writer record csv_import workbook)
seconds=${FUZZ_SECONDS:-30}
timeout=${FUZZ_TIMEOUT:-10}
update_corpus=0
targets=()
for argument in "$@"; do
  case "$argument" in
    --update-corpus) update_corpus=1 ;;
    -h | --help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $argument" >&2; exit 2 ;;
    *)
      if [[ ! " ${all_targets[*]} " == *" $argument "* ]]; then
        echo "fuzz.sh: no target $argument (there are: ${all_targets[*]})" >&2
        exit 2
      fi
      targets+=("$argument")
      ;;
  esac
done
[[ ${#targets[@]} -gt 0 ]] || targets=("${all_targets[@]}")

build=build-fuzz
cmake -S . -B "$build" -DKLAS_FUZZ=ON -DKLAS_WERROR=ON -DKLAS_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$(nproc)" --target klas_fuzz >/dev/null

work=$(mktemp -d /tmp/klas-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
findings=$build/findings
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Runs one target on its own copy of the corpus; its log goes to the work
# folder.
run_target() {
  local target=$1
  rm -rf "${findings:?}/$target"
  mkdir -p "$work/$target/corpus" "$findings/$target"
  cp -r "fuzz/corpus/$target/." "$work/$target/corpus/"
  local status=0
  local max_len=()
  # A record file of a few records is longer than libFuzzer's first inputs.
  [[ $target == record ]] && max_len=(-max_len=8192)
  "$build/fuzz/klas_fuzz_$target" "$work/$target/corpus" -max_total_time="$seconds" \
    -timeout="$timeout" -rss_limit_mb=2048 "${max_len[@]}" -print_final_stats=1 \
    -artifact_prefix="$findings/$target/" >"$work/$target/log" 2>&1 || status=$?
  echo "$status" >"$work/$target/status"
}

echo "Fuzzing ${targets[*]} for ${seconds} s each"
running=0
for target in "${targets[@]}"; do
  if ((running >= $(nproc))); then
    wait -n
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
wait

failed=0
for target in "${targets[@]}"; do
  log=$work/$target/log
  status=$(cat "$work/$target/status")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(find "$findings/$target" -type f | head -1)
  if [[ $status -eq 0 && -z $found ]]; then
    printf '%-16s %10s executions, nothing found\n' "$target" "${runs:-?}"
    continue
  fi
  failed=1
  printf '%-16s %10s executions, FOUND A FAULT (exit %s)\n' "$target" "${runs:-?}" "$status"
  grep -E -m 3 'ERROR: libFuzzer|ERROR: AddressSanitizer|runtime error|fuzz: |SUMMARY' "$log" |
    sed 's/^/    /' || true
  find "$findings/$target" -type f | sed 's/^/    input kept in /'
  echo "    whole log:"
  sed 's/^/    | /' "$log" | tail -60
done

if ((update_corpus)) && ((failed == 0)); then
  for target in "${targets[@]}"; do
    before=$(find "fuzz/corpus/$target" -type f | wc -l)
    "$build/fuzz/klas_fuzz_$target" -merge=1 -max_len=8192 "fuzz/corpus/$target" \
      "$work/$target/corpus" >/dev/null 2>&1
    after=$(find "fuzz/corpus/$target" -type f | wc -l)
    echo "$target: $((after - before)) inputs added to fuzz/corpus/$target"
  done
fi
exit "$failed"
