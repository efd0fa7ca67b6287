#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan) in their own build
# directory and runs each for a bounded time on a copy of its seed corpus. Fails on a crash.
#   scripts/fuzz.sh [seconds per target, default 30] [build dir, default build-fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
dir="${2:-build-fuzz}"

CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBK_FUZZ=ON -DBK_BENCHMARKS=OFF -DBK_SANITIZE=address,undefined \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
cmake --build "$dir" --target fuzz_container fuzz_file_path

status=0
for target in container file_path; do
  work="$dir/fuzz-run/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp gp/fuzz/corpus/"$target"/* "$work/corpus/"
  echo "== fuzz_$target for ${seconds}s"
  if ! "$dir/gp/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log.txt" 2>&1; then
    echo "fuzz_$target failed; artifacts in $work/artifacts:"
    ls "$work/artifacts"
    tail -n 60 "$work/log.txt"
    status=1
  else
    tail -n 2 "$work/log.txt"
  fi
done
exit $status
