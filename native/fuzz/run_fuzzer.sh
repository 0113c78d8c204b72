#!/usr/bin/env bash
# Runs one libFuzzer target: first over every seed of its corpus, then
# fuzzing for VELMORA_FUZZ_SECONDS (default 5). Fails on a crash, a failed
# check, a leak, a timeout or an out-of-memory; the input that did it is
# left in the work folder as crash-*, leak-*, timeout-* or oom-*, and can be
# replayed with `FUZZER INPUT`.
#   run_fuzzer.sh FUZZER SEED_DIR WORK_DIR [libFuzzer options...]
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3
shift 3
rm -rf "$work"
mkdir -p "$work/corpus" "$work/tmp"
# Targets that need folders of their own (the archive extraction) make them
# under the work folder.
export TMPDIR="$work/tmp"
# New inputs go to the work folder; the seeds in the repository stay as they are.
exec "$fuzzer" -max_total_time="${VELMORA_FUZZ_SECONDS:-5}" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/" "$@" "$work/corpus" "$seeds"
