#!/bin/bash
# The whole chain (BM_WholeChain: 400 frames of 1024^2, fresh and warm) of
# this tree's build and of an earlier commit's, measured side by side in one
# run: the two benchmark programs take turns (A B B A ...), each pinned to
# the same cores, and each process's first repetition runs without FFT
# wisdom (fresh), its later ones with the plans it measured (warm).
#
#   tools/chain_side_by_side.sh [commit] [rounds]
#
# commit   the build to compare with (default f6d4190)
# rounds   turns of each program (default 3; each gives one fresh and two
#          warm chains)
#
# Environment: TESRAP_BENCH_CORES (default 0-7), TESRAP_BENCH_JOBS (build
# jobs, default 6). The JSON results and logs stay in build/side-by-side/.
#
# The earlier commit is checked out in a worktree of its own under
# build/baseline-<commit>/ and built there (Release, ccache), with this
# tree's bench/chain_bench.cpp, so that both programs measure alike and
# report the same counters. It prints each chain, then the medians: both
# times, their ratio, each one's ratio to the road's floor (reading the
# frames plus their real-input FFTs on the hunt's threads) and the refined
# cells with the merged and indexed counts.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
base=${1:-f6d4190}
rounds=${2:-3}
cores=${TESRAP_BENCH_CORES:-0-7}
jobs=${TESRAP_BENCH_JOBS:-6}

cd "$here"
sha=$(git rev-parse --short=7 "$base^{commit}")
basetree="$here/build/baseline-$sha"
out="$here/build/side-by-side"
mkdir -p "$out"

. "$here/scripts/deps.sh"

if [ ! -e "$basetree/.git" ]; then
    git worktree add --detach "$basetree" "$sha" >/dev/null
fi
# (the benchmark's source of this tree, so that both report alike)
cp "$here/bench/chain_bench.cpp" "$basetree/bench/chain_bench.cpp"

build() {
    local tree=$1
    if [ ! -f "$tree/build/CMakeCache.txt" ]; then
        tesrap_configure_in "$tree" "$tree/build" -DCMAKE_BUILD_TYPE=Release >"$out/configure-$(basename "$tree").log" 2>&1
    fi
    cmake --build "$tree/build" -j"$jobs" --target tesrap_bench tesrap-fftmeasure >"$out/build-$(basename "$tree").log" 2>&1 ||
        { echo "build of $tree failed, see $out/build-$(basename "$tree").log" >&2; exit 1; }
}
echo "building this tree ($(git rev-parse --short=7 HEAD)) and $sha ..."
build "$here"
build "$basetree"

run() {
    local name=$1 tree=$2 round=$3
    local json="$out/$name-$round.json"
    taskset -c "$cores" xvfb-run -a -s "-screen 0 1600x1200x24" "$tree/build/bench/tesrap_bench" \
        --benchmark_filter='^BM_WholeChain/' --benchmark_format=json --benchmark_out="$json" \
        --benchmark_out_format=json >/dev/null 2>"$out/$name-$round.err" ||
        { echo "run $name $round failed, see $out/$name-$round.err" >&2; exit 1; }
    echo "  $name, round $round done"
}
echo "running $rounds rounds on cores $cores ..."
for ((r = 1; r <= rounds; ++r)); do
    if ((r % 2)); then
        run this "$here" "$r"
        run base "$basetree" "$r"
    else
        run base "$basetree" "$r"
        run this "$here" "$r"
    fi
done

python3 - "$out" "$rounds" "$sha" <<'EOF'
import json, statistics, sys
out, rounds, sha = sys.argv[1], int(sys.argv[2]), sys.argv[3]
runs = {"this": [], "base": []}
for name in runs:
    for r in range(1, rounds + 1):
        with open(f"{out}/{name}-{r}.json") as f:
            data = json.load(f)
        for b in data["benchmarks"]:
            if b.get("run_type") == "iteration":
                runs[name].append(b)
label = {"this": "this build", "base": sha}
print()
print("true cell of the series: 5.400 9.800 12.100 90.00 103.50 90.00 (P 21/c)")
print()
print("| build | chain | total s | floor s | road/floor | shifts+peaks/floor | shifts s | peaks s | refine s | cell a b c alpha beta gamma | merged | indexed peaks |")
print("|---|---|---|---|---|---|---|---|---|---|---|---|")
for name in ("this", "base"):
    for b in runs[name]:
        kind = "fresh" if b["fresh"] else "warm"
        cell = " ".join(f"{b[k]:.3f}" for k in ("cell_a", "cell_b", "cell_c")) + " " + \
               " ".join(f"{b[k]:.2f}" for k in ("cell_alpha", "cell_beta", "cell_gamma"))
        print(f"| {label[name]} | {kind} | {b['total_s']:.3f} | {b['floor_s']:.3f} | {b['road_x']:.2f} | {b['frames_x']:.2f} | "
              f"{b['shifts_s']:.3f} | {b['peaks_s']:.3f} | {b['refine_s']:.3f} | {cell} | {int(b['merged'])} | {int(b['indexedPeaks'])} |")
print()
print("| chain | this build s (median) | " + sha + " s (median) | ratio | this road/floor | " + sha + " road/floor | this shifts+peaks/floor | " + sha + " shifts+peaks/floor | peaks s, this / " + sha + " |")
print("|---|---|---|---|---|---|---|---|---|")
for fresh, kind in ((1, "fresh"), (0, "warm")):
    t = [b for b in runs["this"] if b["fresh"] == fresh]
    s = [b for b in runs["base"] if b["fresh"] == fresh]
    if not t or not s:
        continue
    mt = statistics.median(b["total_s"] for b in t)
    ms = statistics.median(b["total_s"] for b in s)
    rt = statistics.median(b["road_x"] for b in t)
    rs = statistics.median(b["road_x"] for b in s)
    ft = statistics.median(b["frames_x"] for b in t)
    fs = statistics.median(b["frames_x"] for b in s)
    pt = statistics.median(b["peaks_s"] for b in t)
    ps = statistics.median(b["peaks_s"] for b in s)
    print(f"| {kind} ({len(t)} + {len(s)}) | {mt:.3f} | {ms:.3f} | {mt / ms:.2f} | {rt:.2f} | {rs:.2f} | {ft:.2f} | {fs:.2f} | {pt:.3f} / {ps:.3f} |")
EOF
