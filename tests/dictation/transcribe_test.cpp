// The transcription worker and the model cache against a fake speech library.

#include "dictation/fixture.hpp"
#include "dictation/transcribe.hpp"
#include "support/test_util.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace nivora::dictation {
namespace {

using test::FakeEngine;
using test::RecordingChannel;

// Half silence, half a tone: what the gate takes for speech.
std::vector<float> speech(std::size_t n, float amplitude = 0.3f)
{
    // For n = 8,000, samples 0 to 3,999 are zero and 4,000 to 7,999 hold the tone. The silent half
    // matters: the gate turns down a constant level however loud, so it needs quiet frames to set
    // against the loud ones.
    std::vector<float> samples(n, 0.0f);
    for (std::size_t i = n / 2; i < n; ++i)
        samples[i] = amplitude * std::sin(0.05f * float(i));
    return samples;
}

AudioSegment segment(bool is_final, std::vector<float> samples)
{
    return AudioSegment{is_final, std::move(samples)};
}

// Runs transcribe_worker on the test's own thread. The inputs share the queue, engine, events and
// cancel flag with the fixture by pointer, so a test can change them after construction, even from
// inside a decode. inputs.stop and inputs.base_model are left as they are by default, and tests
// that need them set them.
class Worker : public ::testing::Test {
protected:
    Worker()
    {
        std::filesystem::create_directories(m_dir.path());
        // The fake engine never reads these files, but loading checks that the path exists, so
        // they must be on disk.
        std::ofstream(model) << "chosen";
        std::ofstream(base) << "base";
        inputs.segments = queue;
        inputs.model_path = model;
        inputs.language = "pt";
        inputs.cache = std::make_shared<Guarded<ModelCache>>();
        inputs.engine = engine;
        inputs.events = events;
        inputs.cancel = std::make_shared<std::atomic<bool>>(false);
    }

    Result<std::string> run(std::vector<AudioSegment> segments)
    {
        for (auto& s : segments)
            queue->push(std::move(s));
        // Closing lets the worker return once it has taken what is queued. Tests that need the
        // queue open push their segments by hand and call transcribe_worker themselves.
        queue->close();
        return transcribe_worker(inputs);
    }

    test::TempDir m_dir;
    std::filesystem::path model = m_dir / "chosen.bin";
    std::filesystem::path base = m_dir / "base.bin";
    std::shared_ptr<ClosableQueue<AudioSegment>> queue =
        std::make_shared<ClosableQueue<AudioSegment>>();
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::shared_ptr<RecordingChannel> events = std::make_shared<RecordingChannel>();
    WorkerInputs inputs;
};

TEST(Gate, FramesAndPercentiles)
{
    // 4,000 samples are 13 frames, the last of 160: p95 is index 12, p10 index 1.
    std::vector<float> samples(4000, 0.0f);
    // A frame is 320 samples, so twelve full frames end at 3,840 and the thirteenth holds the
    // remaining 160. That one loud frame lifts p95 while p10 stays at zero, which is enough to
    // pass.
    for (std::size_t i = 3840; i < 4000; ++i)
        samples[i] = 0.5f; // only the short last frame
    EXPECT_TRUE(holds_speech(samples));

    EXPECT_FALSE(holds_speech(std::vector<float>(8000, 0.0f))) << "digital silence";
    EXPECT_FALSE(holds_speech(std::vector<float>(8000, 0.7f))) << "a constant level, however loud";
}

TEST(Prompt, GreetingHintAndTail)
{
    EXPECT_EQ(make_prompt("pt", "", ""), "Olá, tudo bem? Sim, tudo ótimo. E você?");
    // Greeting, hint and transcript are joined by single spaces, so the empty hint leaves two
    // spaces before "ditado".
    EXPECT_EQ(make_prompt("pt", "", "ditado"), "Olá, tudo bem? Sim, tudo ótimo. E você?  ditado");
    // The hint stands alone here: "pt-BR" brings no greeting, unlike "pt".
    EXPECT_EQ(make_prompt("pt-BR", "química", "x"), "química x");
    EXPECT_EQ(make_prompt("auto", "", ""), "");
    EXPECT_EQ(make_prompt("fr", "", ""), "Bonjour, ça va ? Oui, très bien. Et toi ?");
    // 200 characters, not bytes: 150 emoji of 4 bytes each are all kept after a cut.
    std::string transcript = std::string(100, 'a');
    for (int i = 0; i < 200; ++i)
        transcript += "😀";
    std::string tail;
    for (int i = 0; i < 200; ++i)
        tail += "😀";
    // The transcript has 300 characters, 100 letters and then 200 emoji. Keeping the last 200
    // leaves exactly the emoji, 800 bytes, and "xx" adds no greeting in front.
    EXPECT_EQ(make_prompt("xx", "", transcript), tail);
}

TEST(Decode, GainContextThreadsAndText)
{
    // The three results agree with 0.5 / peak held between 1 and 20: 0.01 would give 50 and is cut
    // to 20, 0.05 gives 10, and 0.6 would give less than 1 and is left at 1.
    EXPECT_EQ(gain_for_peak(0.01f), 20.0f);
    EXPECT_EQ(gain_for_peak(0.05f), 10.0f);
    EXPECT_EQ(gain_for_peak(0.6f), 1.0f);
    // One context step covers 320 samples, and 64 are added as a margin: 17,600 / 320 = 55, so
    // 119. Either flag turns the reduction on; with neither the result is 0, the library's full
    // context. From 480,000 samples it is 0 again, and just below that the sum is held at 1,500.
    EXPECT_EQ(audio_context_for(17600, true, false), 55 + 64);
    EXPECT_EQ(audio_context_for(17600, false, false), 0);
    EXPECT_EQ(audio_context_for(17600, false, true), 119);
    EXPECT_EQ(audio_context_for(480000, true, false), 0);
    EXPECT_EQ(audio_context_for(479999, true, false), 1436 + 64);
    EXPECT_GE(decode_threads(), 1);
    EXPECT_LE(decode_threads(), 8);
    // The second number decides whether a segment is kept: 0.6 still passes, 0.6001 is dropped.
    // The rest is joined as it stands, trimmed at both ends, and the invalid byte becomes U+FFFD.
    EXPECT_EQ(collect_text({{" um ", 0.6f}, {"dois", 0.6001f}, {"tr\xffs ", 0.0f}}),
              "um tr\xEF\xBF\xBDs");
}

TEST(Decode, BoundsGrowWithTheAudioUpToTheWindow)
{
    // The seconds are rounded up: 17,600 samples at 16,000 Hz are 1.1 s and count as 2, giving 40
    // tokens. Ten seconds give 136, and thirty would give 376 but are capped at 220.
    EXPECT_EQ(token_limit_for(PADDED_SAMPLES), 16 + 12 * 2);
    EXPECT_EQ(token_limit_for(160000), 16 + 12 * 10);
    EXPECT_EQ(token_limit_for(480000), 220) << "the library's own bound for a 30 s window";
    EXPECT_EQ(step_budget_for(PADDED_SAMPLES), 3 * 40 + 1) << "three passes, one encoder pass";
    // One sample past 30 s opens a second window, so both the decoder part and the encoder pass
    // double: 1,320 + 2 = 1,322 steps.
    EXPECT_EQ(step_budget_for(480001), 3 * 220 * 2 + 2) << "two windows";
    EXPECT_LT(time_limit_for(PADDED_SAMPLES, false), time_limit_for(160000, false));
    // The limit grows by one second for each second of audio, here 160,000 samples. Comparing two
    // limits leaves their common base out of the test.
    EXPECT_EQ(time_limit_for(160000, false) - time_limit_for(0, false), std::chrono::seconds(10));
    EXPECT_LT(time_limit_for(PADDED_SAMPLES, true), time_limit_for(PADDED_SAMPLES, false));
}

TEST(Decode, FailureCodesHaveTheirTexts)
{
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {-2, "Failed to calculate the spectrogram for some reason."},
        {-6, "Failed to run the encoder."},
        {-7, "Failed to run the decoder."},
        {-8, "Failed to run the decoder."},
        {-9, "Failed to run the decoder."},
        {-5, "Generic whisper error. Varies depending on the function. Error code: -5"},
    };
    // Three codes share the decoder text, and a code without its own text falls back to the
    // generic one with the number put in.
    for (const auto& c : cases)
        EXPECT_EQ(decode_failure_text(c.code), c.text) << c.code;
}

TEST_F(Worker, SegmentsAreGatedGainedPaddedAndSent)
{
    auto quiet = speech(8000, 0.01f);
    auto loud = speech(20000, 0.6f);
    // Four finals, each taking another path: 3,999 samples is one short of the minimum, the quiet
    // one is amplified, the loud one passes unchanged, and the last is silent. Each final sends a
    // text event, so two decodes still give four events.
    auto result = run({segment(true, speech(3999)), segment(true, quiet), segment(true, loud),
                       segment(true, std::vector<float>(8000, 0.0f))});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "ola ola");

    const auto decodes = engine->decodes();
    ASSERT_EQ(decodes.size(), 2u);
    // 8,000 samples are padded up to the minimum length, while the 20,000 of the next decode are
    // already longer and stay as they are.
    EXPECT_EQ(decodes[0].sample_count, PADDED_SAMPLES);
    EXPECT_NEAR(decodes[0].peak, 0.2f, 1e-3) << "peak 0.01 at a gain of 20";
    EXPECT_EQ(decodes[0].params.audio_ctx, 0) << "a final without reduced context";
    EXPECT_EQ(decodes[0].params.language, "pt");
    EXPECT_EQ(decodes[0].params.prompt, "Olá, tudo bem? Sim, tudo ótimo. E você?");
    EXPECT_EQ(decodes[1].sample_count, 20000u);
    EXPECT_NEAR(decodes[1].peak, 0.6f, 1e-3);
    // The first text is now the transcript's tail. The two spaces before it come from the empty
    // hint between greeting and tail.
    EXPECT_EQ(decodes[1].params.prompt, "Olá, tudo bem? Sim, tudo ótimo. E você?  ola");

    const auto sent = events->messages();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], (Json{{"type", "text"}, {"text", ""}})) << "3,999 samples: skipped";
    EXPECT_EQ(sent[1], (Json{{"type", "text"}, {"text", "ola"}}));
    EXPECT_EQ(sent[3], (Json{{"type", "text"}, {"text", ""}})) << "silence: gated out";
}

TEST_F(Worker, OnlyTheNewestQueuedPartialIsDecodedAndFinalsNeverDropped)
{
    inputs.base_model = base;
    // The first three partials are followed by a final, so they are all dropped and the final is
    // decoded. The last partial has nothing newer behind it and is decoded too, which makes two
    // decodes out of five segments.
    auto result = run({segment(false, speech(8000)), segment(false, speech(9000)),
                       segment(false, speech(10000)), segment(true, speech(12000)),
                       segment(false, speech(8000))});
    ASSERT_TRUE(result);
    const auto decodes = engine->decodes();
    ASSERT_EQ(decodes.size(), 2u);
    EXPECT_EQ(decodes[0].model, model) << "a final ends the run of partials it follows";
    EXPECT_EQ(decodes[0].sample_count, PADDED_SAMPLES);
    EXPECT_EQ(decodes[0].params.audio_ctx, 0);
    EXPECT_EQ(decodes[1].model, base) << "partials go to the base model without a GPU";
    // 17,600 / 320 + 64 = 119: partials use the reduced context, while the final above has 0.
    EXPECT_EQ(decodes[1].params.audio_ctx, 119) << "8,000 samples padded to 17,600";
    EXPECT_EQ(events->of_type("partial").size(), 1u);
    EXPECT_EQ(events->of_type("text").size(), 1u);
}

TEST_F(Worker, FirstRunOfPartialsKeepsOnlyTheNewest)
{
    queue->push(segment(false, speech(8000)));
    queue->push(segment(false, speech(9000)));
    queue->push(segment(false, speech(10000)));
    // There is no final here, so the run of partials ends at the close and gives a single decode.
    queue->close();
    ASSERT_TRUE(transcribe_worker(inputs));
    const auto decodes = engine->decodes();
    ASSERT_EQ(decodes.size(), 1u);
    EXPECT_EQ(decodes[0].sample_count, 17600u);
    EXPECT_EQ(decodes[0].params.audio_ctx, 119);
    EXPECT_EQ(decodes[0].params.prompt, "Olá, tudo bem? Sim, tudo ótimo. E você?");
    EXPECT_EQ(events->of_type("partial").size(), 1u);
}

TEST_F(Worker, NoEventAfterCancelAndAnOpenQueueDoesNotHoldItForever)
{
    // The cancel arrives inside the decode, after the worker has already taken the segment. The
    // fake still returns its text, so the empty result and the missing events show that the worker
    // checks the flag again after decoding.
    engine->on_decode = [this] { inputs.cancel->store(true); };
    queue->push(segment(true, speech(8000)));
    // The queue stays open, as when the capture hangs: the worker still ends.
    auto result = transcribe_worker(inputs);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "");
    EXPECT_TRUE(events->messages().empty());

    // Nothing queued and nothing closed, as when the capture hangs: a cancel still ends it.
    inputs.segments = std::make_shared<ClosableQueue<AudioSegment>>();
    // The cancel flag is still set from the run above. A wait on the queue that didn't watch the
    // flag would never return here.
    EXPECT_TRUE(transcribe_worker(inputs));
}

TEST_F(Worker, APartialInDecodeAtTheStopSendsNothingAndTheFinalStillComes)
{
    inputs.stop = std::make_shared<std::atomic<bool>>(false);
    // The stop comes while the partial decodes, and the capture then sends the final.
    engine->on_decode = [this] {
        // The hook runs in both decodes. exchange() returns false only the first time, so the
        // final is pushed and the queue closed once, during the partial.
        if (inputs.stop->exchange(true)) return;
        queue->push(segment(true, speech(8000)));
        queue->close();
    };
    queue->push(segment(false, speech(8000)));
    auto result = transcribe_worker(inputs);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "ola");
    // The fake ignores the cancel flag it is given, so the partial's decode completes and is
    // recorded; its text must be dropped afterwards.
    EXPECT_EQ(engine->decodes().size(), 2u);
    EXPECT_EQ(events->messages(), (std::vector<Json>{{{"type", "text"}, {"text", "ola"}}}));
}

// A model of noise never ended a window by itself, and a stop waited minutes for it.
TEST_F(Worker, EveryDecodeIsBoundedAndSeesTheCancel)
{
    // Set so that the partial's cancel pointer has a flag of its own to be compared with.
    inputs.stop = std::make_shared<std::atomic<bool>>(false);
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(run({segment(true, speech(8000)), segment(false, speech(40000))}));
    const auto decodes = engine->decodes();
    ASSERT_EQ(decodes.size(), 2u);
    for (const auto& decode : decodes) {
        // The final's 8,000 samples are padded to 17,600, so a count of 40,000 picks out the
        // partial.
        const bool partial = decode.sample_count == 40000;
        EXPECT_EQ(decode.params.max_tokens, token_limit_for(decode.sample_count));
        EXPECT_EQ(decode.params.step_budget, step_budget_for(decode.sample_count));
        // A stop ends a partial's decode (a cancel always comes with a stop); a final's only a
        // cancel.
        EXPECT_EQ(decode.params.cancel, partial ? inputs.stop.get() : inputs.cancel.get());
        const auto limit = time_limit_for(decode.sample_count, partial);
        // The deadline is a start time plus the limit, and that start must lie between the moment
        // before the run and now. The two bounds check it without knowing the exact instant.
        EXPECT_GE(decode.params.deadline, before + limit);
        EXPECT_LE(decode.params.deadline, std::chrono::steady_clock::now() + limit);
    }
}

// A long session title as the hint: past the model's prompt limit the library kept only the
// prompt's tail, and the greeting that carries the language was lost.
TEST_F(Worker, AHintPastThePromptLimitIsCutToItsHead)
{
    const std::string greeting = greeting_for("pt");
    std::string hint;
    // Each repeat takes 23 bytes, since ã, ç and õ take two each. Thirteen make 299, so the loop
    // adds a fourteenth and ends at 322, far past the 40 bytes left for the hint.
    while (hint.size() < 300)
        hint += "Revisão de Equações ";
    inputs.hint = hint;
    engine->prompt_limit = greeting.size() + 1 + 40; // the greeting, a space, 40 bytes of hint
    ASSERT_TRUE(run({segment(true, speech(8000)), segment(true, speech(8000))}));
    const auto decodes = engine->decodes();
    ASSERT_EQ(decodes.size(), 2u);

    const std::string first = decodes[0].params.prompt;
    // One repeat takes 23 of the 40 bytes and "Revisão de Equa" another 16, which makes 39. The
    // next letter, ç, needs two bytes and would reach 41, so the cut falls before it.
    EXPECT_EQ(first, greeting + " Revisão de Equações Revisão de Equa") << "whole characters";
    const std::string second = decodes[1].params.prompt;
    // The tail has to fit under the same limit, so the hint gives up room for it while the
    // greeting stays whole.
    EXPECT_LE(second.size(), engine->prompt_limit);
    EXPECT_EQ(second.rfind(greeting, 0), 0u);
    EXPECT_EQ(second.substr(second.size() - 4), " ola") << "the transcript's tail stays";
    // repair_utf8 changes nothing in valid text, so equality shows that no character was split.
    EXPECT_EQ(repair_utf8(second), second);

    inputs.hint = "curto";
    engine->prompt_limit = SIZE_MAX;
    EXPECT_EQ(fitted_prompt(*engine->load(model).value(), "pt", "curto", ""), greeting + " curto");
}

TEST_F(Worker, ErrorsEndTheWorkerWithTheirText)
{
    engine->answer = [](const FakeEngine::Decode&) {
        return Result<std::vector<DecodedSegment>>(
            Error{"A transcrição falhou: Failed to run the encoder."});
    };
    auto failed = run({segment(true, speech(8000))});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "A transcrição falhou: Failed to run the encoder.");
    EXPECT_TRUE(events->messages().empty());

    inputs.model_path = m_dir / "missing.bin";
    // The earlier run used up the only segment and closed the queue, so this error comes from
    // loading the model and not from audio.
    auto missing = transcribe_worker(inputs);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, DOWNLOAD_A_MODEL);

    engine->load_error = "Failed to create a new whisper context.";
    inputs.model_path = model;
    inputs.cache = std::make_shared<Guarded<ModelCache>>(); // the first run left it loaded
    // The library's text is kept and gets a prefix here, whereas the decode error above is passed
    // on unchanged.
    auto unloadable = transcribe_worker(inputs);
    ASSERT_FALSE(unloadable);
    EXPECT_EQ(unloadable.error().message,
              "Não consegui carregar o modelo de voz: Failed to create a new whisper context.");
}

TEST(Cache, FirstInFirstOutWithGenerations)
{
    test::TempDir dir;
    FakeEngine engine;
    ModelCache cache;
    std::vector<std::filesystem::path> paths;
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        paths.push_back(dir / name);
        std::ofstream(paths.back()) << name;
    }
    ASSERT_TRUE(load_model(cache, engine, paths[0]));
    ASSERT_TRUE(load_model(cache, engine, paths[1]));
    // The path is written differently but names the same file, so it must find the entry for
    // a.bin. The hit loads nothing, yet it raises the generation.
    ASSERT_TRUE(load_model(cache, engine, dir.path() / "." / "a.bin")) << "a hit keeps its place";
    ASSERT_TRUE(load_model(cache, engine, paths[2]));
    // The cache holds two models. After a, b, a, c the entry for a goes, because it was loaded
    // first: three loads, but four calls and so generation 4.
    ASSERT_EQ(cache.contexts.size(), 2u);
    EXPECT_EQ(cache.contexts[0].first, paths[1]) << "the oldest load went, though used last";
    EXPECT_EQ(cache.contexts[1].first, paths[2]);
    EXPECT_EQ(engine.loads().size(), 3u);
    EXPECT_EQ(cache.generation, 4u);

    std::filesystem::remove(paths[2]);
    // c.bin is still cached, yet the call fails because its file is gone. The failed call also
    // counts, which takes the generation to 5.
    auto gone = load_model(cache, engine, paths[2]);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, DOWNLOAD_A_MODEL) << "the file is checked before the cache";
    EXPECT_EQ(cache.generation, 5u);
}

TEST(Cache, IdleUnloadKeepsModelsUsedSince)
{
    test::TempDir dir;
    FakeEngine engine;
    std::ofstream(dir / "a.bin") << "a";
    auto cache = std::make_shared<Guarded<ModelCache>>();
    // The temporary lock lasts until the end of this statement, so the cache is free again for the
    // unload below. This one load brings the generation to 1.
    ASSERT_TRUE(load_model(*cache->lock(), engine, dir / "a.bin"));
    std::chrono::milliseconds slept{0};
    // The sleep is passed in, so the test records the three-minute delay instead of waiting for
    // it.
    Sleep record = [&](std::chrono::milliseconds delay) { slept = delay; };

    unload_idle_models(cache, 0, std::chrono::milliseconds(180000), record);
    EXPECT_EQ(slept, std::chrono::milliseconds(180000));
    EXPECT_EQ(cache->lock()->contexts.size(), 1u) << "a load came after generation 0";
    // Generation 1 is still the current one, so nothing has used the cache since and the model is
    // dropped.
    unload_idle_models(cache, 1, std::chrono::milliseconds(1), record);
    EXPECT_TRUE(cache->lock()->contexts.empty());
}

} // namespace
} // namespace nivora::dictation
