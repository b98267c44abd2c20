// The recording commands through the real router, with a fake microphone and speech library.

#include "dictation/fixture.hpp"
#include "dictation/models.hpp"
#include "support/test_util.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace nivora::test {
namespace {

constexpr const char* SMALL_FILE = "ggml-small-q5_1.bin";
constexpr const char* TURBO_FILE = "ggml-large-v3-turbo-q5_0.bin";

// Bursts of a tone, 0.1 s on and 0.1 s off: what the speech gate lets through.
float tone(std::size_t index)
{
    if ((index / 1600) % 2) return 0.0f;
    // The 0.3 peak gives a level of sqrt(0.3), about 0.55, which the level check of the speech
    // test relies on.
    return 0.3f * std::sin(0.05f * static_cast<float>(index));
}

// Puts a fake microphone, engine and sleep into the command state before a test body runs. The rig
// is declared first and so destroyed last, after the fixture's own references to the fakes are
// gone.
class Recording : public ::testing::Test {
protected:
    Recording()
    {
        state().audio_source = fake_source(mic);
        state().engine = engine;
        // Fixed to false so the model choice does not depend on the machine running the tests.
        state().gpu_override = false;
        // The lambda holds its own reference to the counter, so a thread that naps late does not
        // touch a destroyed fixture. It returns at once, which lets tests count naps without
        // waiting for them.
        state().sleep = [naps = naps](std::chrono::milliseconds) { ++*naps; };
    }
    // Runs before the rig is torn down, so a capture still held in its opening can finish.
    ~Recording() override { mic->release(); }

    dictation::DictationState& state() { return rig.state(); }

    Json start_args(const std::string& model = "small")
    {
        return Json{{"model", model}, {"language", "pt"}, {"hint", ""}};
    }
    // Answers a future, so a test can act while the start is still setting up; get() waits for the
    // answer.
    std::future<lib::Reply> start(const std::string& model, std::shared_ptr<RecordingChannel> to)
    {
        return rig.start("dictation_start", start_args(model), {{"onEvent", to}});
    }
    Json stop() { return answer_of(rig.call("dictation_stop")); }

    DictationRig rig;
    std::shared_ptr<FakeMicrophone> mic = std::make_shared<FakeMicrophone>();
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::shared_ptr<RecordingChannel> events = std::make_shared<RecordingChannel>();
    std::shared_ptr<std::atomic<int>> naps = std::make_shared<std::atomic<int>>(0);
};

TEST_F(Recording, NothingToStopOrCancel)
{
    // A stop with nothing recording is an error, while a cancel in the same state succeeds with
    // null.
    EXPECT_EQ(stop(), "ERR: Não estava gravando.");
    EXPECT_EQ(answer_of(rig.call("dictation_cancel")), nullptr);
    EXPECT_TRUE(wait_until([&] { return naps->load() == 1; })) << "cancel arms the unloader";
}

TEST_F(Recording, ArgumentsAreChecked)
{
    // No model is installed either, so this answer also shows that the channel is checked before
    // the model file.
    EXPECT_EQ(answer_of(rig.call("dictation_start", start_args(), {})),
              "ERR: invalid args `onEvent` for command `dictation_start`: command dictation_start "
              "missing required key onEvent");
}

TEST_F(Recording, SpeechBecomesTextAndTheStopAnswersTheTranscript)
{
    rig.install(SMALL_FILE);
    mic->signal = tone;
    ASSERT_EQ(answer_of(start("small", events).get()), nullptr);
    // Twelve levels stand for about 0.6 s of audio, enough to fill the 0.5 s window that a partial
    // needs.
    ASSERT_TRUE(wait_until([&] { return events->of_type("level").size() >= 12; }));
    EXPECT_EQ(stop(), "ola");

    const auto levels = events->of_type("level");
    EXPECT_GT(levels.back()["value"].get<double>(), 0.5) << "sqrt of a 0.3 peak";
    const auto texts = events->of_type("text");
    // The recording is far shorter than the 6 s a pause cut needs, so the one text comes from the
    // final sent at the stop.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]["text"], "ola");
    EXPECT_GE(events->of_type("partial").size(), 1u) << "0.6 s of speech makes a partial";
    EXPECT_EQ(mic->running.load(), 0) << "the microphone is off after the stop";
    EXPECT_TRUE(wait_until([&] { return naps->load() == 1; })) << "the stop arms the unloader";
}

TEST_F(Recording, SilenceAnswersTheEmptyString)
{
    rig.install(SMALL_FILE);
    ASSERT_EQ(answer_of(start("small", events).get()), nullptr);
    EXPECT_EQ(stop(), "");
    // Silence never reaches the engine; the empty transcript is answered without a decode.
    EXPECT_TRUE(engine->decodes().empty());
}

TEST_F(Recording, UnknownModelLeavesTheRecordingAlone)
{
    rig.install(SMALL_FILE);
    ASSERT_EQ(answer_of(start("small", events).get()), nullptr);
    // The id is refused before the running recording is touched, so the microphone stays on and
    // the later stop still succeeds.
    EXPECT_EQ(answer_of(start("large", events).get()), "ERR: modelo de voz desconhecido: large");
    EXPECT_EQ(mic->running.load(), 1);
    EXPECT_EQ(stop(), "");
}

TEST_F(Recording, AbsentModelAbandonsTheRunningRecording)
{
    rig.install(SMALL_FILE);
    ASSERT_EQ(answer_of(start("small", events).get()), nullptr);
    // Unlike an unknown id, a known model whose file is absent is found out after the old
    // recording has been given up.
    EXPECT_EQ(answer_of(start("base", events).get()),
              "ERR: Baixe um modelo de voz em Configurações › Voz.");
    // Polled because the microphone may close a little after the start has answered.
    EXPECT_TRUE(wait_until([&] { return mic->running.load() == 0; }));
    EXPECT_EQ(stop(), "ERR: Não estava gravando.");
}

TEST_F(Recording, MicrophoneFailuresAreAnsweredByTheStart)
{
    rig.install(SMALL_FILE);
    mic->open_error = "Nenhum microfone encontrado.";
    // The start waits for the microphone to open, so an opening failure is its own answer and not
    // a later event.
    EXPECT_EQ(answer_of(start("small", events).get()), "ERR: Nenhum microfone encontrado.");
    // The opening has to succeed again, or the sample format would not be looked at.
    mic->open_error.reset();
    mic->format.format = "f64";
    EXPECT_EQ(answer_of(start("small", events).get()), "ERR: Formato de áudio sem suporte: f64");
    EXPECT_EQ(stop(), "ERR: Não estava gravando.");
}

TEST_F(Recording, MicrophoneThatNeverStarts)
{
    rig.install(SMALL_FILE);
    // Shortened so the held microphone outlasts the wait without slowing the test.
    state().ready_timeout = std::chrono::milliseconds(300);
    mic->hold_open = true;
    EXPECT_EQ(answer_of(start("small", events).get()), "ERR: O microfone não respondeu.");
    EXPECT_EQ(stop(), "ERR: Não estava gravando.") << "the slot stays empty";
    // The capture outlives the start that gave up on it; letting the opening finish shows that it
    // then shuts itself down.
    mic->release();
    EXPECT_TRUE(wait_until([&] { return mic->stopped.load() == 1 && mic->running.load() == 0; }))
        << "the abandoned capture closes the microphone once it opens";
}

// Fixed fault: a stop or cancel during the set-up found no recording, and the start then
// stored its session, recording unseen for up to 300 s.
TEST_F(Recording, StopOrCancelDuringSetUpLeavesNoMicrophoneOpen)
{
    rig.install(SMALL_FILE);
    for (const char* command : {"dictation_cancel", "dictation_stop"}) {
        SCOPED_TRACE(command);
        // A new microphone for each command starts its counters at zero. The source is replaced
        // with it, since the earlier one was made from the former microphone.
        mic = std::make_shared<FakeMicrophone>();
        mic->hold_open = true;
        state().audio_source = fake_source(mic);
        auto started = start("small", events);
        // Once the opening has begun, the start is in its set-up and has stored no session yet.
        ASSERT_TRUE(wait_until([&] { return mic->opened.load() == 1; }));
        auto epoch = [&] {
            auto slot = state().recording.lock(); // the epoch is kept under the slot's lock
            return state().epoch;
        };
        // Read before the command is sent, so a higher value afterwards comes from the command.
        const auto before = epoch();
        auto ended = rig.start(command);
        if (std::string(command) == "dictation_stop") {
            EXPECT_EQ(answer_of(ended.get()), "ERR: Não estava gravando.");
        } else {
            // The cancel answers once the set-up's transcription thread has let the cache go.
            ASSERT_TRUE(wait_until([&] { return epoch() > before; }));
        }
        // Released after the command has taken effect; any earlier and the start could finish
        // first, leaving an ordinary recording to end.
        mic->release();
        // The start still answers success, although its session was dropped and not stored.
        EXPECT_EQ(answer_of(started.get()), nullptr);
        // get() empties a future, so after the stop branch this is false, and the cancel's answer
        // is the one read here.
        if (ended.valid()) {
            EXPECT_EQ(answer_of(ended.get()), nullptr);
        }
        EXPECT_TRUE(wait_until([&] { return mic->stopped.load() == 1; }));
        EXPECT_EQ(mic->running.load(), 0);
        EXPECT_EQ(stop(), "ERR: Não estava gravando.");
    }
}

TEST_F(Recording, CrashesAndWorkerErrorsReachTheStop)
{
    rig.install(SMALL_FILE);
    mic->throw_on_stop = true;
    ASSERT_EQ(answer_of(start("small", events).get()), nullptr);
    // An exception in the capture becomes the stop's answer instead of ending the process.
    EXPECT_EQ(stop(), "ERR: A gravação travou.");

    mic->throw_on_stop = false;
    mic->signal = tone;
    engine->answer = [](const FakeEngine::Decode&) {
        return Result<std::vector<dictation::DecodedSegment>>(
            Error{"A transcrição falhou: Failed to run the decoder."});
    };
    ASSERT_EQ(answer_of(start("small", events).get()), nullptr);
    // Waits until the engine has been asked at least once, so the stop meets a worker that has
    // already run into the error.
    ASSERT_TRUE(wait_until([&] { return !engine->decodes().empty(); }));
    EXPECT_EQ(stop(), "ERR: A transcrição falhou: Failed to run the decoder.");
}

TEST_F(Recording, ModelChoiceFollowsTheGpu)
{
    rig.install(BASE_FILE);
    rig.install(SMALL_FILE);
    rig.install(TURBO_FILE);
    mic->signal = tone;
    // Without a GPU the base model is loaded as well, and turbo's final decode gets a reduced
    // context while small's keeps the full one. With a GPU, turbo loads no base model and keeps
    // its full context.
    struct Case {
        const char* model;
        bool gpu;
        bool base_loaded;
        bool reduced;
    } cases[] = {
        {"turbo", false, true, true},
        {"small", false, true, false},
        {"turbo", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.gpu ? " with a GPU" : " without a GPU"));
        engine = std::make_shared<FakeEngine>();
        state().engine = engine;
        // A fresh cache makes each case load its models again; a model kept from the case before
        // would be missing from the new engine's list.
        state().model_cache = std::make_shared<Guarded<dictation::ModelCache>>();
        state().gpu_override = c.gpu;
        ASSERT_EQ(answer_of(start(c.model, events).get()), nullptr);
        ASSERT_TRUE(wait_until([&] { return events->of_type("level").size() >= 10; }));
        EXPECT_EQ(stop(), "ola");
        const auto loads = engine->loads();
        EXPECT_EQ(std::count(loads.begin(), loads.end(), rig.whisper_dir() / BASE_FILE) > 0,
                  c.base_loaded);
        const auto decodes = engine->decodes();
        ASSERT_FALSE(decodes.empty());
        // The last decode is the one made for the stop. In whisper.cpp an audio_ctx of 0 means the
        // full context, so a value above 0 marks a reduced one.
        EXPECT_EQ(decodes.back().params.audio_ctx > 0, c.reduced) << "the final's context";
        // The channel is shared by the cases, and the wait for ten levels has to count the next
        // recording alone.
        events->clear();
    }
}

TEST_F(Recording, ANewStartSilencesTheOldChannel)
{
    rig.install(SMALL_FILE);
    auto first = std::make_shared<RecordingChannel>();
    ASSERT_EQ(answer_of(start("small", first).get()), nullptr);
    ASSERT_TRUE(wait_until([&] { return first->of_type("level").size() >= 2; }));
    ASSERT_EQ(answer_of(start("small", events).get()), nullptr);
    // Both recordings use the same fake microphone, so a count of one means the old capture has
    // closed and the new one is open.
    ASSERT_TRUE(wait_until([&] { return mic->running.load() == 1; }));
    const auto heard = first->messages().size();
    // Six levels on the new channel give the old one time to show whether it is still being fed.
    ASSERT_TRUE(wait_until([&] { return events->of_type("level").size() >= 6; }));
    EXPECT_LE(first->messages().size(), heard + 1) << "at most one tick that was under way";
    EXPECT_EQ(stop(), "");
}

} // namespace
} // namespace nivora::test
