#pragma once

#include "base/json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nivora::dictation {

constexpr std::uint32_t SPEECH_RATE = 16000; // what speech recognition expects

// A stretch of a recording for the transcription thread: mono samples at 16 kHz.
struct AudioSegment {
    bool is_final = false;
    std::vector<float> samples;
};

// The sample formats a capture accepts, by their names in errors ("i16", "f32", ...).
enum class SampleFormat { F32, I32, I16, U16 };
std::optional<SampleFormat> sample_format_named(std::string_view name);

// Converts one block of interleaved samples to mono and appends it to `mono`: each frame of
// `channels` samples (the last may be short) is summed from -0.0 and divided by the channel
// count. `peak` is raised to the largest |mono| value appended; NaN leaves it alone.
void append_mono(SampleFormat format, const void* data, std::size_t sample_count,
                 std::uint16_t channels, std::vector<float>& mono, float& peak);

// The range [from, to) of `samples` at `rate` Hz, brought to 16 kHz by box averaging (down) or
// sample repetition (up); a copy at 16 kHz.
std::vector<float> resample_to_16k(std::uint32_t rate, const std::vector<float>& samples,
                                   std::size_t from, std::size_t to);

// The cutting of a recording into partial and final segments, one 50 ms tick at a time.
class Segmenter {
public:
    enum class Cut { None, Partial, Final, Limit };
    struct Decision {
        Cut cut = Cut::None;
        std::size_t from = 0, to = 0; // the segment's range, for Partial and Final
    };

    explicit Segmenter(std::uint32_t rate);

    // One tick over the first `length` samples of the recording. Limit: the recording is full
    // and must stop.
    Decision tick(const float* samples, std::size_t length);

    // The range of the last final segment once the recording stops at `length` samples.
    std::pair<std::size_t, std::size_t> final_range(std::size_t length) const;

    std::size_t window() const { return m_window; }
    std::size_t step() const { return m_step; }
    std::size_t limit() const { return m_limit; }

private:
    std::uint32_t m_rate;
    std::size_t m_window; // half a second: the level window and the least audio for a partial
    std::size_t m_step;   // 0.4 s between partials
    std::size_t m_limit;  // 300 s
    std::size_t m_cut = 0;
    std::size_t m_mark = 0;
    float m_loudest = 0.0f;
};

// The level sent for a tick's peak: sqrt(min(peak, 1)).
float level_of_peak(float peak);

// The events of the dictation channel.
Json level_event(float value);
Json text_event(bool is_final, const std::string& text);

// A 32-bit float as the shortest decimal that reads back to it, as a JSON number ("0.0" for
// zero); null when it is not finite.
Json float_json(float value);

} // namespace nivora::dictation
