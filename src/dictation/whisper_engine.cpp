/*
 * Turns audio samples into text segments through whisper.cpp. The engine checks a model file and
 * loads it into a context without decoding state; the model owns that context and gives each
 * decode a state of its own. A decode hands the library two callbacks that share one stop object,
 * so a cancel, a passed deadline or a spent step budget ends the run early and still yields the
 * segments finished by then.
 */
#include "dictation/engine.hpp"
#include "dictation/model_check.hpp"

#include <ggml-backend.h>
#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace nivora::dictation {
namespace {

// Shared by a refused file, a context that cannot be made and a failed decoding state, so the text
// alone does not tell them apart.
constexpr const char* CONTEXT_FAILED = "Failed to create a new whisper context.";

void quiet_log(ggml_log_level level, const char* text, void*) noexcept
{
    // The loader's chatter would fill standard error at every load; keep the real trouble.
    if (level == GGML_LOG_LEVEL_ERROR && text) std::fputs(text, stderr);
}

void quiet_library()
{
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(quiet_log, nullptr); });
}

struct StateFree {
    void operator()(whisper_state* state) const noexcept { whisper_free_state(state); }
};

// Asked by the library before each 30 s window and after each encoder pass and decoded token:
// a model of noise would otherwise decode for minutes, and nothing could stop it.
class DecodeStop {
public:
    // Keeps a reference, not a copy: the params must outlive this object, as they do inside
    // decode.
    explicit DecodeStop(const DecodeParams& params) : m_params(params) {}
    bool due() noexcept
    {
        // Latches: once set, m_fired stays true even if `cancel` is lowered again, so decode can
        // still tell a stop from a failure.
        if ((m_params.cancel && m_params.cancel->load()) ||
            std::chrono::steady_clock::now() >= m_params.deadline)
            m_fired.store(true);
        return m_fired.load();
    }
    bool fired() const noexcept { return m_fired.load(); }

    // After every encoder pass and every decoded token, on the library's calling thread.
    static bool on_step(void* user) noexcept
    {
        auto& stop = *static_cast<DecodeStop*>(user);
        // Counts over the whole decode, not per window. A budget of 3 lets three steps pass and
        // fires on the fourth; 0 or less means no budget.
        if (stop.m_params.step_budget > 0 && ++stop.m_steps > stop.m_params.step_budget)
            stop.m_fired.store(true);
        return stop.due();
    }
    static bool on_window(whisper_context*, whisper_state*, void* user) noexcept
    {
        // Opposite sense to on_step: here false stops the run, there true does.
        return !static_cast<DecodeStop*>(user)->due();
    }

private:
    const DecodeParams& m_params;
    int m_steps = 0;
    std::atomic<bool> m_fired{false};
};

// Owns the context from construction until its destructor frees it, so the raw pointer must not be
// freed elsewhere.
class WhisperModel final : public SpeechModel {
public:
    explicit WhisperModel(whisper_context* context) : m_context(context) {}
    ~WhisperModel() override { whisper_free(m_context); }

    Result<std::vector<DecodedSegment>> decode(const std::vector<float>& samples,
                                               const DecodeParams& params) override
    {
        // The context was loaded without a state, so one is made here; unique_ptr frees it on each
        // return path.
        std::unique_ptr<whisper_state, StateFree> state(whisper_init_state(m_context));
        if (!state) return Error{CONTEXT_FAILED};

        whisper_full_params full = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        full.greedy.best_of = 1;
        full.n_threads = params.threads;
        // An unknown code would put a wrong language token into the prompt: garbage text.
        std::string language = params.language;
        if (language != "auto" && whisper_lang_id(language.c_str()) < 0) language = "auto";
        // `full` holds bare pointers into `language` and params.prompt; both strings must stay
        // alive and unchanged until the library call returns.
        full.language = language.c_str();
        full.translate = false;
        full.no_context = true;
        full.print_special = false;
        full.print_progress = false;
        full.print_realtime = false;
        full.print_timestamps = false;
        full.suppress_nst = true;
        if (!params.prompt.empty()) full.initial_prompt = params.prompt.c_str();
        full.audio_ctx = params.audio_ctx;
        full.max_tokens = params.max_tokens;
        DecodeStop stop(params);
        full.abort_callback = &DecodeStop::on_step;
        // Both callbacks get the same object, so a stop seen by one is seen by the other; it must
        // live until the library call returns.
        full.abort_callback_user_data = &stop;
        full.encoder_begin_callback = &DecodeStop::on_window;
        full.encoder_begin_callback_user_data = &stop;

        const int code = whisper_full_with_state(m_context, state.get(), full, samples.data(),
                                                 static_cast<int>(samples.size()));
        // A decode stopped on purpose is no failure: it answers the windows it finished.
        if (code != 0 && !stop.fired())
            return Error{"A transcrição falhou: " + decode_failure_text(code)};

        std::vector<DecodedSegment> segments;
        const int count = whisper_full_n_segments_from_state(state.get());
        for (int i = 0; i < count; ++i) {
            const char* text = whisper_full_get_segment_text_from_state(state.get(), i);
            // A null text becomes an empty string, and the segment stays with its no-speech
            // probability; nothing is filtered here.
            segments.push_back(
                {text ? text : "",
                 whisper_full_get_segment_no_speech_prob_from_state(state.get(), i)});
        }
        return segments;
    }

    std::size_t count_tokens(const std::string& text) override
    {
        // Every token covers at least one byte: room for one per byte never overflows.
        std::vector<whisper_token> tokens(text.size() + 1);
        // The library answers a negative count when it fails, which becomes 0 rather than a huge
        // unsigned number.
        const int count = whisper_tokenize(m_context, text.c_str(), tokens.data(),
                                           static_cast<int>(tokens.size()));
        return count > 0 ? static_cast<std::size_t>(count) : 0;
    }

    // The library keeps the last n_text_ctx / 2 - 1 tokens of a prompt (after its marker).
    std::size_t prompt_token_limit() override
    {
        // A text context of 448 gives 448 / 2 - 1 = 223. The max matters for 0 or 1, where the -1
        // would wrap to a huge size_t.
        return static_cast<std::size_t>(std::max(0, whisper_n_text_ctx(m_context) / 2 - 1));
    }

private:
    whisper_context* m_context;
};

// The devices ggml lists that count as graphics processors, in list order.
std::vector<ggml_backend_dev_t> gpu_devices()
{
    std::vector<ggml_backend_dev_t> found;
    for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        ggml_backend_dev_t device = ggml_backend_dev_get(i);
        const auto type = ggml_backend_dev_type(device);
        if (type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU)
            found.push_back(device);
    }
    return found;
}

// whisper.cpp counts graphics devices up to the first discrete one.
int gpu_device_index()
{
    // Counts within gpu_devices, not over ggml's whole list: an integrated device followed by a
    // discrete one gives 1.
    int index = 0;
    for (ggml_backend_dev_t device : gpu_devices()) {
        if (ggml_backend_dev_type(device) == GGML_BACKEND_DEVICE_TYPE_GPU) return index;
        ++index;
    }
    // No discrete device: 0 picks the first integrated one, and is also the answer for an empty
    // list.
    return 0;
}

class WhisperEngine final : public SpeechEngine {
public:
    WhisperEngine() { quiet_library(); }

    Result<std::shared_ptr<SpeechModel>> load(const std::filesystem::path& path) override
    {
        // A truthy answer is a refusal, so a file that fails the check does not reach the
        // library's loader.
        if (check_model_file(path)) return Error{CONTEXT_FAILED};
        whisper_context_params params = whisper_context_default_params();
        params.use_gpu = true;
        params.flash_attn = false;
        params.gpu_device = gpu_device_index();
        params.dtw_token_timestamps = false;
        params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
        params.dtw_n_top = -1;
        params.dtw_aheads = {0, nullptr};
        params.dtw_mem_size = size_t{128} * 1024 * 1024;
        const std::string name = path.string();
        // c_str() would end at an embedded NUL and name another, shorter path.
        if (name.find('\0') != std::string::npos) return Error{CONTEXT_FAILED};
        whisper_context* context =
            whisper_init_from_file_with_params_no_state(name.c_str(), params);
        if (!context) return Error{CONTEXT_FAILED};
        return std::shared_ptr<SpeechModel>(std::make_shared<WhisperModel>(context));
    }

    std::optional<std::string> detect_gpu() override
    {
        const auto devices = gpu_devices();
        if (devices.empty()) return std::nullopt;
        ggml_backend_dev_t chosen = devices.front();
        for (ggml_backend_dev_t device : devices) {
            if (ggml_backend_dev_type(device) == GGML_BACKEND_DEVICE_TYPE_GPU) {
                chosen = device;
                break;
            }
        }
        const char* description = ggml_backend_dev_description(chosen);
        // An empty string still means a device was found; only nullopt means none.
        return std::string(description ? description : "");
    }
};

} // namespace

std::string decode_failure_text(int code)
{
    switch (code) {
    case -2:
        return "Failed to calculate the spectrogram for some reason.";
    case -6:
        return "Failed to run the encoder.";
    case -7:
    case -8:
    case -9:
        return "Failed to run the decoder.";
    default:
        // Codes without a text of their own keep their number in the message: -3 ends in "Error
        // code: -3".
        return "Generic whisper error. Varies depending on the function. Error code: " +
               std::to_string(code);
    }
}

std::shared_ptr<SpeechEngine> make_whisper_engine()
{
    return std::make_shared<WhisperEngine>();
}

} // namespace nivora::dictation
