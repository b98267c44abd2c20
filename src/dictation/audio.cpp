/*
 * Turns raw microphone blocks into mono floats, decides where a growing recording is cut, and
 * brings each piece to the speech rate. append_mono picks a conversion by sample format,
 * Segmenter::tick chooses ranges as sample indexes at the recording's own rate, and
 * resample_to_16k converts such a range. The Segmenter stores no audio, only its positions and the
 * loudest level so far, so it must be shown the same buffer from its start on each tick. The
 * remaining functions shape levels and text into JSON events.
 */
#include "dictation/audio.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace nivora::dictation {
namespace {

// sample_count counts single samples, not frames. A short last frame is still divided by the full
// channel count: 5 samples in 2 channels give 3 values, the last being half of the lone sample.
template <class Sample, class Convert>
void append_frames(const void* data, std::size_t sample_count, std::uint16_t channels,
                   std::vector<float>& mono, float& peak, Convert convert)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    const float divisor = static_cast<float>(channels);
    for (std::size_t frame = 0; frame < sample_count; frame += channels) {
        const std::size_t end = std::min(sample_count, frame + channels);
        // Negative zero is the neutral start for a float sum; starting from +0.0 would turn a
        // frame of negative zeros into +0.0.
        float sum = -0.0f;
        for (std::size_t i = frame; i < end; ++i) {
            Sample sample;
            std::memcpy(&sample, bytes + i * sizeof(Sample), sizeof(Sample)); // may be unaligned
            sum += convert(sample);
        }
        const float value = sum / divisor;
        mono.push_back(value);
        if (std::fabs(value) > peak) peak = std::fabs(value);
    }
}

} // namespace

std::optional<SampleFormat> sample_format_named(std::string_view name)
{
    if (name == "f32") return SampleFormat::F32;
    if (name == "i32") return SampleFormat::I32;
    if (name == "i16") return SampleFormat::I16;
    if (name == "u16") return SampleFormat::U16;
    return std::nullopt;
}

void append_mono(SampleFormat format, const void* data, std::size_t sample_count,
                 std::uint16_t channels, std::vector<float>& mono, float& peak)
{
    // With zero channels the frame loop would never advance.
    if (channels == 0) return;
    switch (format) {
    case SampleFormat::F32:
        append_frames<float>(data, sample_count, channels, mono, peak, [](float x) { return x; });
        break;
    case SampleFormat::I32:
        append_frames<std::int32_t>(data, sample_count, channels, mono, peak, [](std::int32_t x) {
            // The cast rounds to the nearest float, so the largest int32 gives exactly 1.0 and the
            // smallest gives -1.0.
            return static_cast<float>(x) / 2147483648.0f;
        });
        break;
    case SampleFormat::I16:
        append_frames<std::int16_t>(data, sample_count, channels, mono, peak, [](std::int16_t x) {
            return static_cast<float>(x) / 32768.0f;
        });
        break;
    case SampleFormat::U16:
        append_frames<std::uint16_t>(data, sample_count, channels, mono, peak, [](std::uint16_t x) {
            // Unsigned samples are centred on 32768: 0 becomes -1.0, 32768 becomes 0.0 and 65535
            // lands just below 1.0.
            return static_cast<float>(static_cast<int>(x) - 32768) / 32768.0f;
        });
        break;
    }
}

std::vector<float> resample_to_16k(std::uint32_t rate, const std::vector<float>& samples,
                                   std::size_t from, std::size_t to)
{
    // Callers must keep from <= to <= samples.size(); a reversed range would wrap this unsigned
    // length.
    const std::size_t n = to - from;
    if (n == 0) return {};
    const float* in = samples.data() + from;
    if (rate == SPEECH_RATE) return std::vector<float>(in, in + n);
    // Input samples per output sample. At 48000 Hz it is 3, so 300 samples become 100 averages of
    // 3; at 44100 Hz it is 2.75625, so the first two windows hold 2 and 3 samples.
    const double ratio = static_cast<double>(rate) / SPEECH_RATE;
    const auto out_length = static_cast<std::size_t>(static_cast<double>(n) / ratio);
    std::vector<float> out(out_length);
    for (std::size_t i = 0; i < out_length; ++i) {
        const auto start = static_cast<std::size_t>(std::floor(static_cast<double>(i) * ratio));
        auto end = static_cast<std::size_t>(std::floor(static_cast<double>(i + 1) * ratio));
        // When the rate is below 16 kHz both floors can agree: at 8000 Hz outputs 0 and 1 both
        // start at sample 0, and each takes that one sample.
        if (end < start + 1) end = start + 1;
        if (end > n) end = n;
        float sum = -0.0f;
        for (std::size_t s = start; s < end; ++s)
            sum += in[s];
        out[i] = end > start ? sum / static_cast<float>(end - start) : 0.0f;
    }
    return out;
}

// At 48000 Hz the window is 24000 samples, the step 19200 and the limit 14400000.
Segmenter::Segmenter(std::uint32_t rate)
    : m_rate(rate), m_window(rate / 2), m_step(static_cast<std::size_t>(rate) * 2 / 5),
      m_limit(static_cast<std::size_t>(rate) * 300)
{
}

Segmenter::Decision Segmenter::tick(const float* samples, std::size_t length)
{
    if (length >= m_limit) return {Cut::Limit};
    // Waiting for a whole window since the last cut keeps the previous segment's audio out of the
    // level.
    if (length >= m_cut + m_window && m_window > 0) {
        double sum = 0.0;
        for (std::size_t i = length - m_window; i < length; ++i)
            sum += static_cast<double>(samples[i]) * samples[i];
        const auto level = static_cast<float>(std::sqrt(sum / static_cast<double>(m_window)));
        // The maximum is kept across cuts, so a pause is judged against the loudest window of the
        // whole recording: after 0.5, anything under 0.06 counts as quiet.
        if (level > m_loudest) m_loudest = level;
        const float seconds = static_cast<float>(length - m_cut) / static_cast<float>(m_rate);
        // From 6 s on a quiet window ends the segment, and at 20 s it ends regardless. Pure
        // digital silence waits for the 20 s, as 0 is not less than 0.
        if (seconds >= 20.0f || (seconds >= 6.0f && level < 0.12f * m_loudest)) {
            Decision final_cut{Cut::Final, m_cut, length};
            m_cut = m_mark = length;
            return final_cut;
        }
    }
    // Each partial starts again at the last cut, so it repeats the earlier one's audio and adds
    // what came since. After a cut the first needs the full half-second window; later ones need
    // only the 0.4 s step.
    if (length >= m_mark + m_step && length - m_cut >= m_window) {
        m_mark = length;
        return {Cut::Partial, m_cut, length};
    }
    return {};
}

std::pair<std::size_t, std::size_t> Segmenter::final_range(std::size_t length) const
{
    return {std::min(m_cut, length), length};
}

float level_of_peak(float peak)
{
    // The square root lifts quiet input on the meter: a peak of 0.04 shows as 0.2.
    return std::sqrt(std::min(peak, 1.0f));
}

Json float_json(float value)
{
    if (!std::isfinite(value)) return nullptr;
    // The shortest text of the float, read back as a double, prints as that same text.
    char text[32];
    // For 0.1f the text is "0.1" and the result the double 0.1, where a plain cast would print as
    // 0.10000000149011612.
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    if (error != std::errc()) return static_cast<double>(value);
    double read_back = 0.0;
    std::from_chars(text, end, read_back); // locale-free, unlike strtod under a pt-BR locale
    return read_back;
}

Json level_event(float value)
{
    return Json{{"type", "level"}, {"value", float_json(value)}};
}

Json text_event(bool is_final, const std::string& text)
{
    return Json{{"type", is_final ? "text" : "partial"}, {"text", text}};
}

} // namespace nivora::dictation
