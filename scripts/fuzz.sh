#!/usr/bin/env bash
# Builds and runs the libFuzzer targets of fuzz/ (clang, AddressSanitizer and
# UBSan), and minimises their committed corpora.
#
#   scripts/fuzz.sh build [target...]        build the targets (all by default)
#   scripts/fuzz.sh run TARGET [RUNS]        fuzz one target from its corpus
#                                            (1,000,000 runs by default); new
#                                            inputs go to a scratch folder,
#                                            findings to build-fuzz/findings/
#   scripts/fuzz.sh minimise [target...]     merge each corpus, with the
#                                            scratch inputs of earlier runs,
#                                            into an empty folder and replace
#                                            the committed corpus with it
#
# The build folder is build-fuzz/ beside this checkout's build/ (override with
# ORRERY_FUZZ_BUILD). Every run has a per-input time limit and a memory
# limit, so that an input that makes a reader slow or greedy is a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${ORRERY_FUZZ_BUILD:-$root/build-fuzz}
corpora=$root/fuzz/corpus
scratch=$build/scratch
findings=$build/findings
# Per input: 10 s and 2 GiB at most; inputs longer than 1 MiB are not tried.
limits=(-timeout=10 -rss_limit_mb=2048 -max_len=1048576)

all_targets() { ls "$corpora"; }

cmd=${1:-}
[ -n "$cmd" ] || { sed -n '2,16p' "$0"; exit 2; }
shift

case "$cmd" in
  build)
    targets=("$@"); [ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(all_targets)
    launcher=()
    command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DORRERY_FUZZ=ON -DORRERY_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
    cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"
    ;;
  run)
    target=${1:?target name}; runs=${2:-1000000}
    [ -x "$build/fuzz/$target" ] || { echo "build it first: scripts/fuzz.sh build $target" >&2; exit 1; }
    mkdir -p "$scratch/$target" "$findings/$target"
    dict=(); [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
    # The first folder receives what the run finds; the committed corpus is
    # read only, so a run never grows it unminimised.
    "$build/fuzz/$target" "${limits[@]}" "${dict[@]}" -runs="$runs" \
      -artifact_prefix="$findings/$target/" "$scratch/$target" "$corpora/$target"
    ;;
  minimise)
    targets=("$@"); [ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(all_targets)
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}"
    for target in "${targets[@]}"; do
      [ -x "$build/fuzz/$target" ] || { echo "build it first: scripts/fuzz.sh build $target" >&2; exit 1; }
      out=$(mktemp -d "$build/merge-$target.XXXXXX")
      sources=("$corpora/$target"); [ -d "$scratch/$target" ] && sources+=("$scratch/$target")
      # A set cover of edge coverage (no hit counters, no value profile): the
      # fewest inputs that together reach every edge the corpus reaches, which
      # keeps a corpus of hundreds rather than tens of thousands. (A plain
      # -merge=1 keeps every input that adds anything on top of the smaller
      # ones before it, several times as many.)
      "$build/fuzz/$target" -set_cover_merge=1 -use_counters=0 -use_value_profile=0 "${limits[@]}" \
        "$out" "${sources[@]}" >"$out.log" 2>&1 || { echo "$target: merge failed, see $out.log" >&2; exit 1; }
      before=$(ls "$corpora/$target" | wc -l)
      rm -rf "$corpora/$target"
      mv "$out" "$corpora/$target"
      rm -f "$out.log"
      echo "$target: $before -> $(ls "$corpora/$target" | wc -l) inputs"
    done
    ;;
  *) sed -n '2,16p' "$0"; exit 2 ;;
esac
