#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan and UBSan on) and runs each
# for the given number of seconds (default 30), all at once. New inputs go to
# a scratch folder; the seed corpus in tests/fuzz/corpus stays as it is.
# Crashes are written to build-fuzz/crashes/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
"$root/scripts/install-deps.sh" clang libclang-rt-14-dev cmake ninja-build libboost-dev zlib1g-dev libsystemd-dev pkg-config
dir="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZENTIPLY_FUZZ=ON >/dev/null
cmake --build "$dir"
mkdir -p "$dir/crashes"
pids=()
for corpus in "$root"/tests/fuzz/corpus/*/; do
    target=$(basename "$corpus")
    scratch="$dir/corpus/$target"
    mkdir -p "$scratch"
    "$dir/tests/fuzz/fuzz_$target" "$scratch" "$corpus" -max_total_time="$seconds" \
        -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$dir/crashes/$target-" > "$dir/fuzz_$target.log" 2>&1 &
    pids+=("$!:$target")
done
failed=0
for entry in "${pids[@]}"; do
    pid=${entry%%:*}
    target=${entry#*:}
    if wait "$pid"; then
        runs=$(grep -m1 'stat::number_of_executed_units' "$dir/fuzz_$target.log" | awk '{print $2}')
        echo "fuzz_$target: ${runs:-?} inputs in ${seconds}s, no failure"
    else
        echo "fuzz_$target: FAILED, see $dir/fuzz_$target.log"
        tail -30 "$dir/fuzz_$target.log"
        failed=1
    fi
done
exit $failed
