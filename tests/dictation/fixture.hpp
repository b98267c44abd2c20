#pragma once

#include "app/areas.hpp"
#include "base/channel.hpp"
#include "dictation/audio_source.hpp"
#include "dictation/commands.hpp"
#include "dictation/engine.hpp"
#include "lib/app_state.hpp"
#include "lib/router.hpp"
#include "platform/runtime.hpp"
#include "support/temp_home.hpp"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nivora::test {

// The base model's file name, as the catalogue gives it.
inline constexpr const char* BASE_FILE = "ggml-base-q5_1.bin";

// A channel that keeps every message, for tests to wait on.
class RecordingChannel final : public Channel {
public:
    bool send(const Json& message) override;
    std::vector<Json> messages();
    std::vector<Json> of_type(const std::string& type); // dictation events of one "type"
    void clear();

private:
    std::mutex m_mutex;
    std::vector<Json> m_messages;
};

// The microphone a test plays: a signal in real time in 20 ms blocks, or a chosen failure.
struct FakeMicrophone {
    dictation::StreamFormat format{16000, 1, "f32"};
    std::function<float(std::size_t index)> signal = [](std::size_t) { return 0.0f; };
    std::optional<std::string> open_error;
    std::optional<std::string> start_error;
    bool hold_open = false;     // open() waits until release()
    bool throw_on_stop = false; // the capture thread's body then throws after ready
    std::atomic<int> opened{0}, running{0}, stopped{0};

    void release();
    bool released();
    std::mutex mutex;
    std::condition_variable changed;
    bool m_released = false;
};

dictation::AudioSourceFactory fake_source(std::shared_ptr<FakeMicrophone> microphone);

// The speech library stood in for: records each decode and answers with `answer`.
class FakeEngine final : public dictation::SpeechEngine {
public:
    struct Decode {
        std::filesystem::path model;
        std::size_t sample_count = 0;
        float peak = 0.0f;
        dictation::DecodeParams params;
    };

    Result<std::shared_ptr<dictation::SpeechModel>>
    load(const std::filesystem::path& path) override;
    std::optional<std::string> detect_gpu() override { return gpu; }

    std::vector<Decode> decodes();
    std::vector<std::filesystem::path> loads();

    std::function<Result<std::vector<dictation::DecodedSegment>>(const Decode&)> answer =
        [](const Decode&) {
            return Result<std::vector<dictation::DecodedSegment>>(
                std::vector<dictation::DecodedSegment>{{" ola ", 0.1f}});
        };
    std::optional<std::string> load_error;
    std::optional<std::string> gpu;
    std::size_t prompt_limit = SIZE_MAX; // its models count one token per byte
    std::function<void()> on_decode;     // runs inside each decode, before it answers

    void record(Decode decode);

private:
    std::mutex m_mutex;
    std::vector<Decode> m_decodes;
    std::vector<std::filesystem::path> m_loads;
};

// The dictation commands on the real router and a real data folder, with the area's state in
// the test's hands.
class DictationRig {
public:
    DictationRig();
    ~DictationRig();

    dictation::DictationState& state() { return m_state; }
    lib::AppState& app() { return *m_app; }
    TempHome& home() { return m_home; }
    const std::filesystem::path& whisper_dir() const { return m_app->whisper_dir; }

    std::future<lib::Reply> start(const std::string& name, Json args = Json::object(),
                                  std::map<std::string, std::shared_ptr<Channel>> channels = {});
    lib::Reply call(const std::string& name, Json args = Json::object(),
                    std::map<std::string, std::shared_ptr<Channel>> channels = {});

    // Puts a file under a model's name.
    void install(const std::string& file_name, const std::string& content = "model");

private:
    TempHome m_home;
    std::unique_ptr<lib::AppState> m_app;
    lib::AppHandle m_handle;
    dictation::DictationState m_state;
    platform::Runtime m_runtime;
    std::unique_ptr<lib::Router> m_router;
};

// The answer's JSON, or "ERR: " and the error text.
Json answer_of(const lib::Reply& reply);

// A tiny random-weight model written by the project's generator; extra arguments pass on.
std::filesystem::path make_model(const std::filesystem::path& path, const std::string& extra = "");

} // namespace nivora::test
