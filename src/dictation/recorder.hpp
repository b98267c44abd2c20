#pragma once

#include "base/channel.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"
#include "dictation/audio_source.hpp"
#include "dictation/engine.hpp"
#include "dictation/models.hpp"
#include "dictation/transcribe.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace nivora::dictation {

constexpr std::string_view MICROPHONE_SILENT = "O microfone não respondeu.";
constexpr std::string_view NOT_RECORDING = "Não estava gravando.";
constexpr std::string_view RECORDING_CRASHED = "A gravação travou.";

// What a recording thread ended with; `crashed` when its body threw.
template <class T> struct ThreadOutcome {
    std::optional<Result<T>> result;
    bool crashed = false;
};

// One recording: the shared flags and the capture and transcription threads. Dropped without
// being finished, it raises both flags and lets the threads end on their own.
struct DictationSession {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread capture;
    std::thread transcription;
    std::shared_ptr<ThreadOutcome<void>> capture_outcome = std::make_shared<ThreadOutcome<void>>();
    std::shared_ptr<ThreadOutcome<std::string>> transcription_outcome =
        std::make_shared<ThreadOutcome<std::string>>();

    DictationSession() = default;
    DictationSession(const DictationSession&) = delete;
    DictationSession& operator=(const DictationSession&) = delete;
    ~DictationSession();
};

// The dictation area's state for the back end's life: the current recording, the loaded
// models, the running downloads, and the seams tests replace (the microphone, the speech
// library, the waits).
struct DictationState {
    Guarded<std::unique_ptr<DictationSession>> recording;
    // Raised by every stop and cancel, under the recording lock: a start whose set-up saw it
    // change drops its session instead of recording unseen.
    std::uint64_t epoch = 0;
    SharedModelCache model_cache = std::make_shared<Guarded<ModelCache>>();
    Downloads downloads;

    AudioSourceFactory audio_source = make_pulse_source;
    std::shared_ptr<SpeechEngine> engine;          // made on first use when unset
    std::optional<bool> gpu_override;              // tests: pretend a GPU is there or not
    std::chrono::milliseconds ready_timeout{5000}; // for the microphone's first block
    std::chrono::milliseconds unload_delay{180000};
    Sleep sleep = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };

    DictationState();
    SpeechEngine& speech_engine();

private:
    std::once_flag m_engine_once;
};

struct StartRequest {
    std::filesystem::path model_path;
    std::optional<std::filesystem::path> base_model;
    std::string language;
    std::string hint;
    bool reduced_context = false;
    std::shared_ptr<Channel> events;
};

// Checks the model file, starts both threads and waits for the microphone's ready message.
// Blocks up to the state's ready timeout.
Result<std::unique_ptr<DictationSession>> start_session(DictationState& state,
                                                        const StartRequest& request);

// Stops the capture, waits for both threads and answers the transcript or the error text.
Result<std::string> finish_session(std::unique_ptr<DictationSession> session);

// Arms the idle unloader; waits while a transcription thread holds the cache.
void schedule_unload(DictationState& state);

} // namespace nivora::dictation
