#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each
# for FUZZ_SECONDS (default 60). Fails if any target finds a crash, a leak, a
# hang or a broken property; the input is left in $FUZZ_BUILD_DIR/artifacts/.
# New inputs go to $FUZZ_BUILD_DIR/corpus/; fuzz/seeds/ is only read.
set -eu
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${JOBS:-$(nproc)}
targets="json_decode json_encode log_quote session_parse netlink_parse bus_reply"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DZARNU_BUILD_TESTS=OFF -DZARNU_BUILD_FUZZ=ON \
  -DZARNU_SANITIZE=fuzzer-no-link,address,undefined >/dev/null
# shellcheck disable=SC2046
cmake --build "$build" -j "$jobs" --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)

failed=""
for t in $targets; do
  mkdir -p "$build/corpus/$t" "$build/artifacts"
  dict=""
  case $t in json_*) dict="-dict=fuzz/json.dict" ;; esac
  log="$build/fuzz_$t.log"
  # shellcheck disable=SC2086
  if "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$t-" $dict "$build/corpus/$t" "fuzz/seeds/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "fuzz_$t: ok, $runs runs in ${seconds} s, $rate execs/s"
  else
    echo "fuzz_$t: FAILED (log: $log)"
    grep -E 'ERROR|fuzz check failed|SUMMARY|Test unit written' "$log" | head -20
    failed="$failed $t"
  fi
done
[ -z "$failed" ] || { echo "fuzz findings in:$failed"; exit 1; }
