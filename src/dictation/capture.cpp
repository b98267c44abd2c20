#include "dictation/capture.hpp"

#include "base/guarded.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace nivora::dictation {
namespace {

constexpr auto TICK = std::chrono::milliseconds(50);
constexpr std::size_t RESERVED_SECONDS = 30;

// What the audio thread and the capture loop share: the whole recording and the peak since the
// last tick. The buffer's lock is held by the callback for one block and by the loop for one
// tick; the peak is exchanged without it.
struct Recording {
    Guarded<std::vector<float>> buffer;
    std::atomic<float> peak{0.0f};
};

// Closes the segment queue however the loop ends, so the worker sees the end of the recording.
struct CloseOnExit {
    ClosableQueue<AudioSegment>& queue;
    ~CloseOnExit() { queue.close(); }
};

} // namespace

Result<void> capture_loop(CaptureInputs inputs, std::promise<Result<void>> ready)
{
    CloseOnExit closer{*inputs.segments};
    auto fail = [&](std::string text) -> Result<void> {
        ready.set_value(Error{text});
        return Error{std::move(text)};
    };

    AudioSource& source = *inputs.source;
    auto format = source.open();
    if (!format) return fail(format.error().message);
    const auto sample_format = sample_format_named(format->format);
    if (!sample_format) return fail("Formato de áudio sem suporte: " + format->format);
    if (format->rate == 0 || format->channels == 0)
        return fail("Não consegui abrir o microfone: the device reports no channels or rate");
    const std::uint32_t rate = format->rate;
    const std::uint16_t channels = format->channels;

    auto recording = std::make_shared<Recording>();
    recording->buffer.lock()->reserve(RESERVED_SECONDS * rate);
    auto started =
        source.start([recording, sample_format, channels](const void* data, std::size_t count) {
            auto buffer = recording->buffer.lock();
            float peak = recording->peak.load();
            append_mono(*sample_format, data, count, channels, *buffer, peak);
            recording->peak.store(peak);
        });
    if (!started) return fail(started.error().message);
    ready.set_value(Result<void>());

    Segmenter segmenter(rate);
    auto send_segment = [&](bool is_final, const std::vector<float>& buffer, std::size_t from,
                            std::size_t to) {
        inputs.segments->push(AudioSegment{is_final, resample_to_16k(rate, buffer, from, to)});
    };

    if (!inputs.stop->load()) {
        for (;;) {
            std::this_thread::sleep_for(TICK);
            inputs.events->send(level_event(level_of_peak(recording->peak.exchange(0.0f))));
            bool full = false;
            {
                auto buffer = recording->buffer.lock();
                const auto decision = segmenter.tick(buffer->data(), buffer->size());
                if (decision.cut == Segmenter::Cut::Limit) {
                    full = true;
                } else if (decision.cut != Segmenter::Cut::None) {
                    send_segment(decision.cut == Segmenter::Cut::Final, *buffer, decision.from,
                                 decision.to);
                }
            }
            if (full || inputs.stop->load()) break;
        }
    }

    source.stop(); // no block arrives after this
    auto buffer = recording->buffer.lock();
    const auto [from, to] = segmenter.final_range(buffer->size());
    send_segment(true, *buffer, from, to);
    return {};
}

} // namespace nivora::dictation
