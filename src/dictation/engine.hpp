#pragma once

#include "base/result.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nivora::dictation {

struct DecodeParams {
    std::string language; // as the caller gave it; an engine decodes an unknown code as "auto"
    std::string prompt;   // empty: none
    int audio_ctx = 0;    // 0: the model's full context
    int threads = 4;
    int max_tokens = 0; // tokens per decoded window; 0: the library's own bound
    // Encoder passes and decoded tokens in all, over every window and every fallback at a
    // higher temperature; past it the decode stops. 0: no bound.
    int step_budget = 0;
    // Past it, or once `cancel` is raised, the decode stops and answers the segments it has.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    const std::atomic<bool>* cancel = nullptr;
};

struct DecodedSegment {
    std::string text; // as the library gave it, possibly invalid UTF-8
    float no_speech = 0.0f;
};

// One loaded speech model, shared by the cache and the workers using it.
class SpeechModel {
public:
    virtual ~SpeechModel() = default;
    // Greedy decoding of 16 kHz mono samples with a fresh state. The error is the worker's
    // text: "Failed to create a new whisper context." or "A transcrição falhou: …".
    virtual Result<std::vector<DecodedSegment>> decode(const std::vector<float>& samples,
                                                       const DecodeParams& params) = 0;
    // The number of tokens the model makes of `text`, and how many tokens of a prompt it keeps:
    // a longer prompt loses its head. The defaults keep every prompt whole.
    virtual std::size_t count_tokens(const std::string& text)
    {
        (void)text;
        return 0;
    }
    virtual std::size_t prompt_token_limit() { return SIZE_MAX; }
};

// The speech-recognition library behind a seam, so that the worker runs without real weights.
class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;
    // The file loaded into a model, or the library's text ("Failed to create a new whisper
    // context."); the caller puts it after its own prefix.
    virtual Result<std::shared_ptr<SpeechModel>> load(const std::filesystem::path& path) = 0;
    // The description of the graphics processor recognition would use, if any.
    virtual std::optional<std::string> detect_gpu() = 0;
};

// whisper.cpp with ggml.
std::shared_ptr<SpeechEngine> make_whisper_engine();

// The text after "A transcrição falhou: " for a return code of whisper.cpp's full decode.
std::string decode_failure_text(int code);

// A test build's engine that answers every decode with SCRIPTED_TEXT, so that a test of the
// real window can check exact texts without real weights. Null in a release build.
std::shared_ptr<SpeechEngine> make_scripted_engine();
constexpr const char* SCRIPTED_TEXT = "ditado de teste";

} // namespace nivora::dictation
