/*
 * Turns queued audio segments into text on the transcription thread. The worker locks the model
 * cache for its whole run, takes segments until the queue closes or a cancel is seen, and skips
 * partials that newer audio has overtaken. Audio that passes a speech gate is amplified if quiet,
 * padded, and decoded under token, step and time limits derived from its padded length. Each
 * result goes out as an event, but only final text joins the transcript, whose tail feeds the next
 * prompt. Each model request also raises the cache generation, which keeps a pending idle unload
 * from clearing models used since it was armed.
 */
#include "dictation/transcribe.hpp"

#include "base/json.hpp"
#include "base/unicode.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace nivora::dictation {
namespace {

constexpr std::size_t GATE_FRAME = 320;                       // 20 ms at 16 kHz
constexpr std::size_t PROMPT_TAIL = 200;                      // characters of the transcript
constexpr std::size_t FULL_WINDOW = 480000;                   // 30 s
constexpr auto SEGMENT_WAIT = std::chrono::milliseconds(100); // so that a cancel is seen soon
// Fast speech makes about six tokens a second, timestamps included; the library's own bound
// per window is 220 for the 448 text positions every model has.
constexpr std::size_t TOKENS_PER_SECOND = 12;
constexpr std::size_t TOKEN_FLOOR = 16;
constexpr std::size_t WINDOW_TOKENS = 220;
// The library decodes a window again at up to five higher temperatures when its text looks
// wrong; a model of noise always does. Room for the first pass and two more.
constexpr int PASSES = 3;
// A slow processor runs a real model's full 30 s window in a few seconds; time past this is a
// model that will not end. A partial later than this is no live text any more.
constexpr auto DECODE_TIME_FLOOR = std::chrono::milliseconds(8000);
constexpr auto PARTIAL_TIME_FLOOR = std::chrono::milliseconds(2000);
constexpr std::size_t DECODE_MS_PER_SECOND = 1000;

// Compares spelling only and never touches the disk: "a/./b" equals "a/b", but a symbolic link and
// its target differ.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return a.lexically_normal() == b.lexically_normal(); // component by component
}

// The last `count` Unicode scalar values of UTF-8 text.
std::string_view utf8_tail(std::string_view text, std::size_t count)
{
    // Walks back over bytes and counts only those that are not continuation bytes, so the cut
    // falls on the start of a character. For "aé" and a count of 1 it passes 0xA9, stops at 0xC3
    // and returns "é". A shorter text comes back whole.
    std::size_t start = text.size();
    while (start > 0 && count > 0) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) --count;
    }
    return text.substr(start);
}

} // namespace

Result<std::shared_ptr<SpeechModel>> load_model(ModelCache& cache, SpeechEngine& engine,
                                                const std::filesystem::path& path)
{
    // Raised before anything can fail, so even a cache hit or a failed load counts as use and
    // disarms a pending unload.
    ++cache.generation;
    std::error_code ec;
    // Checked before the cache, so a model whose file has been deleted is refused even while it is
    // still loaded.
    if (!std::filesystem::is_regular_file(path, ec)) return Error{std::string(DOWNLOAD_A_MODEL)};
    for (const auto& [cached_path, model] : cache.contexts)
        if (same_path(cached_path, path)) return model;
    auto loaded = engine.load(path);
    if (!loaded) return Error{std::string(LOAD_FAILED) + loaded.error().message};
    // Drops the entry loaded longest ago; hits don't reorder the list, so this is not least
    // recently used. It happens after the load, so a failed load evicts nothing, but one model
    // beyond the limit may briefly be in memory.
    if (cache.contexts.size() >= ModelCache::MAX_MODELS)
        cache.contexts.erase(cache.contexts.begin());
    cache.contexts.emplace_back(path, *loaded);
    return std::move(loaded).value();
}

// The caller must hold the cache lock. A model still in use elsewhere lives until its last
// shared_ptr goes.
void evict_model(ModelCache& cache, const std::filesystem::path& path)
{
    std::erase_if(cache.contexts, [&](const auto& entry) { return same_path(entry.first, path); });
}

bool holds_speech(const std::vector<float>& samples)
{
    std::vector<float> levels;
    levels.reserve(samples.size() / GATE_FRAME + 1);
    for (std::size_t start = 0; start < samples.size(); start += GATE_FRAME) {
        const std::size_t end = std::min(samples.size(), start + GATE_FRAME);
        float sum = 0.0f;
        for (std::size_t i = start; i < end; ++i)
            sum += samples[i] * samples[i];
        // The last frame may be short, so it is averaged over its own length.
        levels.push_back(std::sqrt(sum / static_cast<float>(end - start)));
    }
    if (levels.empty()) return false;
    std::sort(levels.begin(), levels.end());
    const std::size_t k = levels.size();
    const float p95 = levels[k * 19 / 20];
    const float p10 = levels[k / 10];
    return p95 > 0.001f && p95 > 2.5f * p10;
}

// Lifts a quiet peak to 0.5, by at most 20 times: 0.1 gets a gain of 5, while 0.01 would need 50
// and ends at 0.2. The worker calls this only after the speech gate, which silence cannot pass, so
// the peak is above zero there.
float gain_for_peak(float peak)
{
    if (peak >= 0.5f) return 1.0f;
    return std::min(0.5f / peak, 20.0f);
}

// Matches the exact code only; "pt-BR" or an unlisted language gets no greeting.
std::string greeting_for(std::string_view language)
{
    if (language == "pt") return "Olá, tudo bem? Sim, tudo ótimo. E você?";
    if (language == "en") return "Hello, how are you? Fine, thanks. And you?";
    if (language == "es") return "Hola, ¿qué tal? Bien, gracias. ¿Y tú?";
    if (language == "fr") return "Bonjour, ça va ? Oui, très bien. Et toi ?";
    if (language == "de") return "Hallo, wie geht's? Gut, danke. Und dir?";
    if (language == "it") return "Ciao, come stai? Bene, grazie. E tu?";
    return "";
}

// The transcript's tail goes last, next to the speech about to be decoded. The trim removes
// separators left at the ends by empty parts.
std::string make_prompt(std::string_view language, std::string_view hint,
                        std::string_view transcript)
{
    std::string joined = greeting_for(language);
    joined += ' ';
    joined += hint;
    joined += ' ';
    joined += utf8_tail(transcript, PROMPT_TAIL);
    return trim_unicode_space(joined);
}

// Returns 0, for no reduction, on an ordinary final or a full window. Otherwise it grants one
// position per 320 samples plus a margin of 64: 160000 samples give 500 + 64 = 564. The cap of
// 1436 keeps the sum within 1500.
int audio_context_for(std::size_t padded_length, bool partial, bool reduced_context)
{
    if (!(partial || reduced_context) || padded_length >= FULL_WINDOW) return 0;
    return static_cast<int>(std::min<std::size_t>(padded_length / 320, 1436)) + 64;
}

int decode_threads()
{
    // The standard lets this return 0 when the count is unknown.
    const unsigned processors = std::thread::hardware_concurrency();
    if (processors == 0) return 4;
    return static_cast<int>(std::min(processors, 8u));
}

// A started second counts as whole: 1.5 s gives 16 + 12 * 2 = 40 tokens. The window cap is reached
// at 17 s.
int token_limit_for(std::size_t padded_length)
{
    const std::size_t seconds = (padded_length + SPEECH_RATE - 1) / SPEECH_RATE;
    return static_cast<int>(std::min(TOKEN_FLOOR + TOKENS_PER_SECOND * seconds, WINDOW_TOKENS));
}

// Allows every pass its full token limit in each 30 s window, plus one step per window. A 30 s
// segment gets 3 * 220 * 1 + 1 = 661 steps.
int step_budget_for(std::size_t padded_length)
{
    const int windows = static_cast<int>((padded_length + FULL_WINDOW - 1) / FULL_WINDOW);
    return PASSES * token_limit_for(padded_length) * std::max(windows, 1) + windows;
}

// Adds the audio's own length to the floor: 30 s may take 38 s as a final and 32 s as a partial.
std::chrono::milliseconds time_limit_for(std::size_t padded_length, bool partial)
{
    const auto audio_ms = static_cast<std::int64_t>(padded_length * 1000 / SPEECH_RATE);
    return (partial ? PARTIAL_TIME_FLOOR : DECODE_TIME_FLOOR) +
           std::chrono::milliseconds(audio_ms * static_cast<std::int64_t>(DECODE_MS_PER_SECOND) /
                                     1000);
}

// Only the hint is shortened, by binary search over its character boundaries, which relies on
// longer hints not needing fewer tokens. If the prompt is too long even without a hint, that
// hintless prompt is returned anyway.
std::string fitted_prompt(SpeechModel& model, std::string_view language, std::string_view hint,
                          std::string_view transcript)
{
    std::string prompt = make_prompt(language, hint, transcript);
    const std::size_t limit = model.prompt_token_limit();
    if (model.count_tokens(prompt) <= limit) return prompt;
    // The longest head of the hint, in whole characters, with which the prompt fits.
    std::vector<std::size_t> ends{0};
    // Collects the byte offsets where a cut splits no character; "né" gives 0, 1 and 3.
    for (std::size_t i = 1; i <= hint.size(); ++i)
        if (i == hint.size() || (static_cast<unsigned char>(hint[i]) & 0xC0) != 0x80)
            ends.push_back(i);
    std::size_t low = 0, high = ends.size() - 1; // ends[low] fits (or is empty), ends[high] not
    std::string best = make_prompt(language, "", transcript);
    while (high - low > 1) {
        const std::size_t middle = (low + high) / 2;
        std::string candidate = make_prompt(language, hint.substr(0, ends[middle]), transcript);
        if (model.count_tokens(candidate) <= limit) {
            low = middle;
            best = std::move(candidate);
        } else {
            high = middle;
        }
    }
    return best;
}

std::string repair_utf8(std::string_view text)
{
    // The JSON writer already replaces invalid UTF-8 with U+FFFD; read its string back.
    auto parsed = parse_json(to_json_text(Json(std::string(text))));
    return parsed ? parsed->get<std::string>() : std::string();
}

std::string collect_text(const std::vector<DecodedSegment>& segments)
{
    std::string text;
    for (const auto& segment : segments) {
        // Written as a negation so that a NaN score is skipped too.
        if (!(segment.no_speech <= NO_SPEECH_LIMIT)) continue;
        text += trim_unicode_space(repair_utf8(segment.text));
        text += ' ';
    }
    return trim_unicode_space(text);
}

Result<std::string> transcribe_worker(const WorkerInputs& inputs)
{
    // Held until the worker returns, so schedule_unload and any other user of the cache wait for
    // the whole transcription.
    auto cache = inputs.cache->lock();
    auto& engine = *inputs.engine;
    auto cancelled = [&] { return inputs.cancel->load(); };
    auto send = [&](bool is_final, const std::string& text) {
        inputs.events->send(text_event(is_final, text)); // a page that is gone is ignored
    };

    // Loading before the first segment reports a bad model at once and has it ready when audio
    // arrives.
    TRY(load_model(*cache, engine, inputs.model_path));
    std::filesystem::path partial_path = inputs.model_path;
    if (inputs.base_model && !same_path(*inputs.base_model, inputs.model_path)) {
        // A base model that fails to load is no error: partials then use the main model.
        if (load_model(*cache, engine, *inputs.base_model)) partial_path = *inputs.base_model;
    }

    std::string transcript;
    for (;;) {
        AudioSegment segment;
        const auto waited = inputs.segments->pop(segment, SEGMENT_WAIT);
        // Reported only once the queue is empty, so segments sent before the close are still
        // decoded.
        if (waited == ClosableQueue<AudioSegment>::Wait::Closed) return transcript;
        if (waited == ClosableQueue<AudioSegment>::Wait::Timeout) {
            if (cancelled()) return transcript;
            continue;
        }
        // Each newer segment replaces a waiting partial, but a final is never passed over. With
        // P1, P2, F1, P3 queued, F1 is decoded next and P3 stays for the next round.
        while (!segment.is_final) {
            auto next = inputs.segments->try_pop();
            if (!next) break;
            segment = std::move(*next);
        }
        if (cancelled()) return transcript;

        // Usually a cache hit; it reloads the model if the other one has pushed it out.
        auto model =
            TRY(load_model(*cache, engine, segment.is_final ? inputs.model_path : partial_path));

        std::string text;
        const std::size_t n = segment.samples.size();
        if (n >= MIN_DECODED_SAMPLES && holds_speech(segment.samples)) {
            std::vector<float> samples = std::move(segment.samples);
            float peak = 0.0f;
            for (float x : samples)
                peak = std::max(peak, std::fabs(x));
            if (peak < 0.5f) {
                const float gain = gain_for_peak(peak);
                for (float& x : samples)
                    x *= gain;
            }
            // Padding comes before the limits below, which are all computed from the padded size.
            if (samples.size() < PADDED_SAMPLES) samples.resize(PADDED_SAMPLES, 0.0f);
            DecodeParams params;
            params.language = inputs.language;
            params.prompt = fitted_prompt(*model, inputs.language, inputs.hint, transcript);
            params.threads = decode_threads();
            params.audio_ctx =
                audio_context_for(samples.size(), !segment.is_final, inputs.reduced_context);
            params.max_tokens = token_limit_for(samples.size());
            params.step_budget = step_budget_for(samples.size());
            params.deadline = std::chrono::steady_clock::now() +
                              time_limit_for(samples.size(), !segment.is_final);
            // Stopping the recording aborts a partial at once, whereas a final must survive the
            // stop and yields only to a cancel.
            params.cancel =
                segment.is_final || !inputs.stop ? inputs.cancel.get() : inputs.stop.get();
            auto decoded = TRY(model->decode(samples, params));
            model.reset();
            text = collect_text(decoded);
        }
        // The decode may have been cut short by the cancel, so its text is dropped and only
        // earlier finals are returned.
        if (cancelled()) return transcript;
        // A partial cut short by the stop would blank the live text the final replaces.
        if (!segment.is_final && inputs.stop && inputs.stop->load()) continue;
        if (segment.is_final && !text.empty()) {
            if (!transcript.empty()) transcript += ' ';
            transcript += text;
        }
        // Carries this segment's text alone, not the whole transcript, and is sent even when the
        // text is empty.
        send(segment.is_final, text);
    }
}

void unload_idle_models(const SharedModelCache& cache, std::uint64_t generation,
                        std::chrono::milliseconds delay, const Sleep& sleep)
{
    // Sleeps before locking, so recordings can use the cache during the delay. The generation is
    // then compared under the lock, so no load can slip in between the check and the clearing.
    sleep(delay);
    auto locked = cache->lock();
    if (locked->generation == generation) locked->contexts.clear();
}

} // namespace nivora::dictation
