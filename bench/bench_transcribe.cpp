// One segment's transcription through the dictation engine, and the memory with the model
// loaded. Compare with whisper.cpp's own program on the same model and audio (see
// bench/transcribe_against_cli.sh).
//
//   NIVORA_BENCH_MODEL=model.bin [NIVORA_BENCH_WAV=speech16k.wav] bench_transcribe
// Without a WAV the segment is 3 s of a modulated tone at 16 kHz.
#include "dictation/engine.hpp"
#include "dictation/transcribe.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

using namespace nivora;

std::vector<float> read_wav_16k_mono(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The canonical 44-byte header that sox writes for 16-bit mono PCM.
    if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0) throw std::runtime_error("not a WAV");
    std::vector<float> out((b.size() - 44) / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::int16_t v;
        std::memcpy(&v, b.data() + 44 + 2 * i, 2);
        out[i] = static_cast<float>(v) / 32768.0f;
    }
    return out;
}

std::vector<float> segment()
{
    if (const char* wav = std::getenv("NIVORA_BENCH_WAV")) return read_wav_16k_mono(wav);
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.4f * std::sin(0.07f * float(i)) * std::sin(0.0004f * float(i));
    return tone;
}

long rss_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void BM_TranscribeSegment(benchmark::State& state)
{
    const char* path = std::getenv("NIVORA_BENCH_MODEL");
    if (!path) {
        state.SkipWithError("set NIVORA_BENCH_MODEL to a model file");
        return;
    }
    const long before = rss_kib();
    auto engine = dictation::make_whisper_engine();
    auto model = engine->load(path);
    if (!model) {
        state.SkipWithError(model.error().message.c_str());
        return;
    }
    const long loaded = rss_kib();
    auto samples = segment();
    if (samples.size() < dictation::PADDED_SAMPLES) samples.resize(dictation::PADDED_SAMPLES);
    dictation::DecodeParams params;
    params.language = "en";
    params.threads = dictation::decode_threads();
    for (auto _ : state) {
        auto decoded = (*model)->decode(samples, params);
        if (!decoded) state.SkipWithError(decoded.error().message.c_str());
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["model_rss_MiB"] = static_cast<double>(loaded - before) / 1024.0;
    state.counters["audio_s"] = static_cast<double>(samples.size()) / 16000.0;
}
BENCHMARK(BM_TranscribeSegment)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
