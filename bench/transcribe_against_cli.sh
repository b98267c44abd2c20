#!/usr/bin/env bash
# One segment through the dictation engine against whisper.cpp's own command-line program,
# built from the same sources (configure with -DNIVORA_WHISPER_CLI=ON), on the same model and
# 16 kHz mono WAV, the same thread count, greedy.
#
#   bench/transcribe_against_cli.sh build model.bin speech16k.wav [runs]
set -euo pipefail
build=$1 model=$2 wav=$3 runs=${4:-5}
threads=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake --build "$build" --target whisper-cli bench_transcribe -j 4 >/dev/null

# whisper-cli's own timings, less its model load: the same work as one decode of ours.
for _ in $(seq "$runs"); do
  "$build/bin/whisper-cli" -m "$model" -f "$wav" -t "$threads" -l en -bo 1 -bs 1 -sns 2>&1 |
    awk '/load time/ {load=$(NF-1)} /total time/ {total=$(NF-1)} END {print total - load}'
done | sort -n | awk '{v[NR]=$1} END {print "whisper-cli: median " v[int((NR+1)/2)] " ms a decode"}'

NIVORA_BENCH_MODEL=$model NIVORA_BENCH_WAV=$wav "$build/bench/bench_transcribe" \
  --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true
