#pragma once

#include "base/channel.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"
#include "dictation/audio.hpp"
#include "dictation/engine.hpp"
#include "dictation/queue.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nivora::dictation {

constexpr std::string_view DOWNLOAD_A_MODEL = "Baixe um modelo de voz em Configurações › Voz.";
constexpr std::string_view LOAD_FAILED = "Não consegui carregar o modelo de voz: ";
constexpr std::string_view LOCK_POISONED = "lock poisoned"; // kept; C++ mutexes never poison

// Loaded speech models, oldest load first, at most MAX_MODELS. A worker holds its own reference
// while it decodes, so an evicted model lives until that worker lets go.
struct ModelCache {
    static constexpr std::size_t MAX_MODELS = 2;
    std::vector<std::pair<std::filesystem::path, std::shared_ptr<SpeechModel>>> contexts;
    std::uint64_t generation = 0; // every load_model call counts, for the idle unloader
};
using SharedModelCache = std::shared_ptr<Guarded<ModelCache>>;

// The model of `path` from the cache, or loaded into it (evicting the oldest when full). The
// caller holds the cache's lock. The file is checked before the cache, so a model deleted
// during a recording fails its next segment.
Result<std::shared_ptr<SpeechModel>> load_model(ModelCache& cache, SpeechEngine& engine,
                                                const std::filesystem::path& path);

// Drops every loaded model of `path`.
void evict_model(ModelCache& cache, const std::filesystem::path& path);

// The pieces of one decode, pure so that tests can pin them.
bool holds_speech(const std::vector<float>& samples);
float gain_for_peak(float peak);
std::string greeting_for(std::string_view language);
std::string make_prompt(std::string_view language, std::string_view hint,
                        std::string_view transcript);
int audio_context_for(std::size_t padded_length, bool partial, bool reduced_context);
int decode_threads();
// Bounds on one decode of `padded_length` samples, so that a model of noise, which never ends
// a window by itself, cannot hold up a stop: tokens per window, and time.
int token_limit_for(std::size_t padded_length);
int step_budget_for(std::size_t padded_length);
std::chrono::milliseconds time_limit_for(std::size_t padded_length, bool partial);
// The prompt of make_prompt, its hint cut to the head that lets the whole prompt fit the
// model's limit: past it the library would keep only the tail, and lose the greeting.
std::string fitted_prompt(SpeechModel& model, std::string_view language, std::string_view hint,
                          std::string_view transcript);
// The text of one decode: kept segments' texts, repaired, trimmed and joined.
std::string collect_text(const std::vector<DecodedSegment>& segments);
std::string repair_utf8(std::string_view text);

constexpr std::size_t MIN_DECODED_SAMPLES = 4000;
constexpr std::size_t PADDED_SAMPLES = 17600; // 1.1 s
constexpr float NO_SPEECH_LIMIT = 0.6f;

struct WorkerInputs {
    std::shared_ptr<ClosableQueue<AudioSegment>> segments;
    std::filesystem::path model_path;
    std::optional<std::filesystem::path> base_model; // for partials, without a GPU
    std::string language;
    std::string hint;
    bool reduced_context = false;
    SharedModelCache cache;
    std::shared_ptr<SpeechEngine> engine;
    std::shared_ptr<Channel> events;
    std::shared_ptr<std::atomic<bool>> cancel;
    // The recording's stop, raised before every cancel: a partial's text is worth nothing once
    // the final segment is on its way, so a partial decode stops at it. Optional.
    std::shared_ptr<std::atomic<bool>> stop;
};

// The transcription thread's body: the transcript once the segment queue is closed and empty
// (or `cancel` is seen), or the first error's text. Holds the cache lock for its whole life.
Result<std::string> transcribe_worker(const WorkerInputs& inputs);

using Sleep = std::function<void(std::chrono::milliseconds)>;

// The idle unloader's body: after `delay`, empties the cache unless a model was loaded since
// `generation` was read.
void unload_idle_models(const SharedModelCache& cache, std::uint64_t generation,
                        std::chrono::milliseconds delay, const Sleep& sleep);

} // namespace nivora::dictation
