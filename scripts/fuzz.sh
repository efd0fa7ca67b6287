#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan) in their own build
# directory and runs each for a bounded time on a copy of its seed corpus. Fails on a crash.
#   scripts/fuzz.sh [seconds per base-library and stylesheet target, default 30] [build dir, default build-fuzz]
#                   [seconds per picture-decoder target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
dir="${2:-build-fuzz}"
picture_seconds="${3:-20}"

CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBK_FUZZ=ON -DBK_BENCHMARKS=OFF -DBK_SANITIZE=address,undefined \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
cmake --build "$dir" --target fuzz_container fuzz_file_path fuzz_png fuzz_jpeg fuzz_tga fuzz_stylesheet fuzz_desktop_request

status=0
# target, folder of its sources and corpus, seconds
for run in "container gp/fuzz $seconds" "file_path gp/fuzz $seconds" "png uia/fuzz $picture_seconds" \
    "jpeg uia/fuzz $picture_seconds" "tga uia/fuzz $picture_seconds" "stylesheet lum/fuzz $seconds" \
    "desktop_request platform/fuzz $seconds"; do
  read -r target folder limit <<<"$run"
  work="$dir/fuzz-run/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$folder"/corpus/"$target"/* "$work/corpus/"
  echo "== fuzz_$target for ${limit}s"
  if ! "$dir/$folder/fuzz_$target" -max_total_time="$limit" -timeout=10 -rss_limit_mb=2048 \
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
