// Conversion, resampling and segmentation of the capture, as pure functions.

#include "dictation/audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace nivora::dictation {
namespace {

// All three calls append to the same vector, so the indices run on: 0-1 come from I16, 2-4 from
// U16, 5-6 from I32. The signed formats are divided by the size of their most negative value, so
// 16384 / 32768 = 0.5 and (1 << 30) / 2^31 = 0.5.
TEST(Convert, SampleFormatsMapToFloats)
{
    std::vector<float> mono;
    float peak = 0.0f;
    const std::int16_t i16[] = {-32768, 16384};
    append_mono(SampleFormat::I16, i16, 2, 1, mono, peak);
    // Unsigned samples are silent at 32768, not at 0: 0 maps to -1.0 and 65535 to 32767 / 32768 =
    // 0.999969.
    const std::uint16_t u16[] = {0, 65535, 32768};
    append_mono(SampleFormat::U16, u16, 3, 1, mono, peak);
    const std::int32_t i32[] = {INT32_MIN, 1 << 30};
    append_mono(SampleFormat::I32, i32, 2, 1, mono, peak);
    ASSERT_EQ(mono.size(), 7u);
    EXPECT_EQ(mono[0], -1.0f);
    EXPECT_EQ(mono[1], 0.5f);
    EXPECT_EQ(mono[2], -1.0f);
    EXPECT_NEAR(mono[3], 0.999969f, 1e-6);
    EXPECT_EQ(mono[4], 0.0f);
    EXPECT_EQ(mono[5], -1.0f);
    EXPECT_EQ(mono[6], 0.5f);
    // The largest positive sample is 0.999969, so a peak of 1.0 has to come from the magnitude of
    // -1.0.
    EXPECT_EQ(peak, 1.0f);
}

TEST(Convert, StereoIsAveragedByChannelCountAndRaisesThePeak)
{
    std::vector<float> mono;
    float peak = 0.0f;
    // With two channels the frames are {0.5, -0.5}, {1.0, 1.0} and {0.25}. The last one still
    // yields an output sample, 0.25 / 2 = 0.125.
    const float block[] = {0.5f, -0.5f, 1.0f, 1.0f, 0.25f}; // the last frame is short
    append_mono(SampleFormat::F32, block, 5, 2, mono, peak);
    ASSERT_EQ(mono.size(), 3u);
    EXPECT_EQ(mono[0], 0.0f);
    // The comparison above can't tell the two zeros apart, because -0.0f == 0.0f holds; the sign
    // bit has to be read directly.
    EXPECT_FALSE(std::signbit(mono[0])) << "the sum starts from -0.0, but -0.0 + 0.5 - 0.5 is +0.0";
    EXPECT_EQ(mono[1], 1.0f);
    EXPECT_EQ(mono[2], 0.125f) << "divided by the channel count, not the frame's length";
    EXPECT_EQ(peak, 1.0f);

    const float not_a_number[] = {NAN};
    append_mono(SampleFormat::F32, not_a_number, 1, 1, mono, peak);
    // NaN compares unequal to everything, so this would also fail if the peak itself had become
    // NaN.
    EXPECT_EQ(peak, 1.0f) << "NaN leaves the peak alone";
}

TEST(Resample, RatesAndLengths)
{
    // Each sample's value is its index, so an output value shows which input samples were averaged
    // into it.
    std::vector<float> ramp(441);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i);

    // The last two arguments are a half-open range of input samples; an empty range gives no
    // output.
    EXPECT_TRUE(resample_to_16k(48000, ramp, 10, 10).empty());
    EXPECT_EQ(resample_to_16k(16000, ramp, 3, 6), (std::vector<float>{3, 4, 5}));
    // Going up from 8 kHz, an output sample covers half an input sample, so inputs appear twice
    // and are not interpolated.
    EXPECT_EQ(resample_to_16k(8000, ramp, 0, 3), (std::vector<float>{0, 0, 1, 1, 2, 2}));
    // 48 kHz is three inputs per output: (0 + 1 + 2) / 3 = 1, then 4, then 7.
    EXPECT_EQ(resample_to_16k(48000, ramp, 0, 9), (std::vector<float>{1, 4, 7}));
    // 2.75625 is 44100 / 16000, so 441 samples (10 ms) give 160 outputs.
    EXPECT_EQ(resample_to_16k(44100, ramp, 0, 441).size(), static_cast<std::size_t>(441 / 2.75625));
    // At 44.1 kHz boxes hold 2 or 3 samples: out[1] spans floor(2.75625)..floor(5.5125).
    EXPECT_EQ(resample_to_16k(44100, ramp, 0, 441)[1], (2.0f + 3.0f + 4.0f) / 3.0f);
}

// Ticks of R/20 samples: speech is a 0.5 sine, a pause is silence.
class Recording {
public:
    explicit Recording(std::uint32_t rate) : m_rate(rate), m_segmenter(rate) {}

    // The segmenter receives the whole recording so far, not just the new tick, and keeps its own
    // position between calls. The pointer is fetched afresh each time because growing the vector
    // can move its buffer.
    Segmenter::Decision tick(bool speech)
    {
        // m_index also advances through silence and is never reset, so the sine's phase follows
        // the position in the recording.
        for (std::uint32_t i = 0; i < m_rate / 20; ++i, ++m_index) {
            m_samples.push_back(speech ? 0.5f * std::sin(0.06f * static_cast<float>(m_index))
                                       : 0.0f);
        }
        ++m_ticks;
        return m_segmenter.tick(m_samples.data(), m_samples.size());
    }
    // Ticks until the first final; answers the tick count or 0.
    int ticks_to_final(bool speech, int limit)
    {
        // The answer is m_ticks, counted since construction, so it includes ticks made before this
        // call.
        for (int i = 0; i < limit; ++i)
            if (tick(speech).cut == Segmenter::Cut::Final) return m_ticks;
        return 0;
    }
    Segmenter& segmenter() { return m_segmenter; }
    std::size_t length() const { return m_samples.size(); }

private:
    std::uint32_t m_rate;
    Segmenter m_segmenter;
    std::vector<float> m_samples;
    std::size_t m_index = 0;
    int m_ticks = 0;
};

TEST(Segmenter, ConstantsFollowTheRate)
{
    // At 44100 Hz these are 0.5 s of window, 0.4 s of step and a limit of 300 s.
    Segmenter at_44k(44100);
    EXPECT_EQ(at_44k.window(), 22050u);
    EXPECT_EQ(at_44k.step(), 17640u);
    EXPECT_EQ(at_44k.limit(), 13230000u);
}

TEST(Segmenter, SpeechWithoutPauseIsCutAtTwentySeconds)
{
    Recording recording(16000);
    // A tick is 50 ms, so 400 ticks are 20 s. The bound of 500 lets a late cut show up as its own
    // number instead of 0.
    EXPECT_EQ(recording.ticks_to_final(true, 500), 400);
}

TEST(Segmenter, APauseCutsOnlyAfterSixSeconds)
{
    Recording early(16000);
    for (int i = 0; i < 60; ++i)
        early.tick(true);        // 3 s
    // 60 + 50 ticks make 110, or 5.5 s, which is still under the 6 s a segment needs before a
    // pause may end it.
    for (int i = 0; i < 50; ++i) // to 5.5 s of pause: still no cut
        EXPECT_NE(early.tick(false).cut, Segmenter::Cut::Final) << "tick " << i;

    Recording late(16000);
    for (int i = 0; i < 140; ++i)
        late.tick(true); // 7 s
    int ticks = 0;
    Segmenter::Cut cut = Segmenter::Cut::None;
    // The window is ten ticks long, so after ten silent ticks it holds no speech at all. Running
    // on to 40 makes a late cut report its tick count.
    while (cut != Segmenter::Cut::Final && ticks < 40) {
        cut = late.tick(false).cut;
        ++ticks;
    }
    EXPECT_EQ(cut, Segmenter::Cut::Final);
    EXPECT_LE(ticks, 10) << "the last half second falls quiet within ten ticks";
}

TEST(Segmenter, TheLoudestWindowSpansTheWholeRecording)
{
    // Loud audio until the 20 s cut, then steady quiet audio: measured against the loud start,
    // the quiet part is a pause and cuts at 6 s. Against its own segment it would run to 20 s.
    Segmenter segmenter(16000);
    std::vector<float> samples;
    int cuts = 0;
    for (int tick = 1; tick <= 400; ++tick) {
        // Every tick is 800 samples at a constant magnitude of 0.9, so no window in this part is
        // quieter than another.
        samples.insert(samples.end(), 800, tick % 2 ? 0.9f : -0.9f);
        if (segmenter.tick(samples.data(), samples.size()).cut == Segmenter::Cut::Final) ++cuts;
    }
    ASSERT_EQ(cuts, 1);
    int final_at = 0;
    for (int tick = 1; tick <= 400 && !final_at; ++tick) {
        samples.insert(samples.end(), 800, 0.05f);
        if (segmenter.tick(samples.data(), samples.size()).cut == Segmenter::Cut::Final)
            final_at = tick;
    }
    // 120 ticks of 50 ms are 6 s, counted from the cut that ended the loud part.
    EXPECT_EQ(final_at, 120);
}

TEST(Segmenter, PartialsNeedStepAndWindowAndNeverShareAFinalsTick)
{
    Recording recording(16000);
    std::vector<int> partial_ticks;
    for (int tick = 1; tick <= 401; ++tick) {
        const auto decision = recording.tick(true);
        if (tick == 400) {
            EXPECT_EQ(decision.cut, Segmenter::Cut::Final);
        } else if (decision.cut == Segmenter::Cut::Partial) {
            partial_ticks.push_back(tick);
            // A partial starts where the uncut audio starts: 0 before the cut, and 400 * 800 =
            // 320000 after it.
            EXPECT_EQ(decision.from, tick < 400 ? 0u : 320000u);
        }
    }
    ASSERT_GE(partial_ticks.size(), 2u);
    EXPECT_EQ(partial_ticks[0], 10) << "0.5 s uncut";
    // The step is eight ticks, so the second partial is due at 10 + 8 = 18.
    EXPECT_EQ(partial_ticks[1], 18) << "0.4 s later";
    for (int tick = 402; tick <= 420; ++tick) {
        if (recording.tick(true).cut == Segmenter::Cut::Partial) {
            EXPECT_EQ(tick, 410) << "0.5 s after the cut";
            break;
        }
    }
}

TEST(Segmenter, StopRangesAndTheLimit)
{
    Segmenter segmenter(16000);
    EXPECT_EQ(segmenter.final_range(1234), std::make_pair(std::size_t(0), std::size_t(1234)))
        << "a stop before the first tick sends everything";

    Recording recording(16000);
    ASSERT_EQ(recording.ticks_to_final(true, 500), 400);
    const auto n = recording.length();
    // The range runs from the last cut to the given length; when the two are equal it is empty,
    // not an error.
    EXPECT_EQ(recording.segmenter().final_range(n), std::make_pair(n, n))
        << "a stop right after a cut sends an empty final";

    std::vector<float> full(16000u * 300u, 0.0f);
    // 300 s arrive in a single tick, and the limit wins although this segmenter has made no
    // earlier cut.
    EXPECT_EQ(segmenter.tick(full.data(), full.size()).cut, Segmenter::Cut::Limit);
}

TEST(Events, LevelsAreShortestFloatsAndTextsAreTagged)
{
    EXPECT_EQ(to_json_text(level_event(0.0f)), R"({"type":"level","value":0.0})");
    EXPECT_EQ(to_json_text(level_event(level_of_peak(0.25f))), R"({"type":"level","value":0.5})");
    // The level is the square root of the peak, held to at most 1.0, so 7.0 does not pass through
    // as 2.65.
    EXPECT_EQ(to_json_text(level_event(level_of_peak(7.0f))), R"({"type":"level","value":1.0})");
    // 0.1f widened to double would print as 0.10000000149011612; the event has to keep the short
    // float form.
    EXPECT_EQ(to_json_text(level_event(0.1f)), R"({"type":"level","value":0.1})");
    // JSON has no NaN, so the value is written as null.
    EXPECT_EQ(to_json_text(level_event(NAN)), R"({"type":"level","value":null})");
    EXPECT_EQ(text_event(true, "olá"), (Json{{"type", "text"}, {"text", "olá"}}));
    EXPECT_EQ(text_event(false, ""), (Json{{"type", "partial"}, {"text", ""}}));
}

} // namespace
} // namespace nivora::dictation
