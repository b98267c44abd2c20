#!/usr/bin/env bash
# One segment through the dictation engine against whisper.cpp's own command-line program,
# built from the same sources (configure with -DNIVORA_WHISPER_CLI=ON), on the same model and
# 16 kHz mono WAV, the same thread count, greedy, no timestamps.
#
#   bench/transcribe_against_cli.sh build model.bin speech16k.wav [runs]
set -euo pipefail
build=$1 model=$2 wav=$3 runs=${4:-5}
threads=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake --build "$build" --target whisper-cli bench_transcribe -j 4 >/dev/null

start=$(date +%s.%N)
for _ in $(seq "$runs"); do
  "$build/bin/whisper-cli" -m "$model" -f "$wav" -t "$threads" -l en -bo 1 -bs 1 -nt -np -sns \
    >/dev/null 2>&1
done
end=$(date +%s.%N)
echo "whisper-cli: $(echo "($end - $start) / $runs * 1000" | bc -l | cut -c1-7) ms a run (load included)"

NIVORA_BENCH_MODEL=$model NIVORA_BENCH_WAV=$wav "$build/bench/bench_transcribe" \
  --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true
