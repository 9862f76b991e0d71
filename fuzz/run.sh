#!/usr/bin/env bash
# Builds the fuzzers with clang in their own tree and runs one of them.
#   fuzz/run.sh mrc|dm3 [seconds] [more libFuzzer options]
# New inputs go to a scratch corpus in the build tree, never into the
# committed corpus, which only seeds the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:?usage: fuzz/run.sh mrc|dm3 [seconds] [libFuzzer options]}"
seconds="${2:-600}"
shift $(( $# >= 2 ? 2 : 1 ))
case "$target" in
  mrc) max_len=8192 ;;
  dm3) max_len=40000 ;; # the camera files among the seeds are about 33 KB
  *) echo "unknown fuzzer: $target" >&2; exit 2 ;;
esac

. "$root/scripts/deps.sh"
tesrap_install_packages "${TESRAP_BUILD_PACKAGES[@]}" "${TESRAP_FUZZ_PACKAGES[@]}"
build="${TESRAP_FUZZ_BUILD:-$root/build-fuzz}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESRAP_FUZZ=ON -DTESRAP_BUILD_TESTS=OFF -DTESRAP_BUILD_BENCH=OFF
fi
cmake --build "$build" --target "fuzz_$target" -j4

work="$build/fuzz/corpus-$target"
mkdir -p "$work"
seeds=("$root/tests/data/formats-corpus/$target")
if [ "$target" = dm3 ] && [ -d "$root/../shared/data/dm3" ]; then
  seeds+=("$root/../shared/data/dm3")
fi
exec "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -max_len="$max_len" \
  -artifact_prefix="$build/fuzz/$target-" -print_final_stats=1 "$@" "$work" "${seeds[@]}"
