// A real capture: a PulseAudio daemon of the test's own with a null sink whose monitor is the
// default input, playing speech made by espeak-ng.

#include "dictation/fixture.hpp"
#include "dictation/transcribe.hpp"
#include "support/headless.hpp"
#include "support/test_util.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace nivora::test {
namespace {

bool have(const char* program)
{
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

bool run(const std::string& command)
{
    // True only for exit status 0. The redirection covers only the last command of a chain, so
    // pass a single command.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The daemon as this test's child, in the foreground, ended by its pid.
class PulseDaemon {
public:
    explicit PulseDaemon(const std::filesystem::path& dir) : m_socket(dir / "native")
    {
        // Made before the fork, because the child uses it as its runtime directory.
        std::filesystem::create_directories(dir / "run");
        const std::string protocol =
            "--load=module-native-protocol-unix socket=" + m_socket.string() + " auth-anonymous=1";
        const std::string sink =
            "--load=module-null-sink sink_name=fake rate=48000 channels=2 format=s16le";
        m_pid = fork();
        if (m_pid == 0) {
            // Set in the child alone, so the test's own environment stays as it is and the daemon
            // looks for its home under dir.
            setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
            setenv("HOME", dir.c_str(), 1);
            execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                   "--use-pid-file=no", "--log-target=stderr", "--log-level=error",
                   protocol.c_str(), sink.c_str(), static_cast<char*>(nullptr));
            // Reached only when execlp fails. _exit leaves without running the exit handlers or
            // flushing the buffered output copied from the test process.
            _exit(127);
        }
    }
    ~PulseDaemon()
    {
        // m_pid is -1 when fork failed, and kill(-1, ...) would signal every process this user may
        // signal.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            // Reaps the child and waits until it is gone, so its directory is not removed under a
            // running daemon.
            waitpid(m_pid, nullptr, 0);
        }
    }
    std::string server() const { return "unix:" + m_socket.string(); }

private:
    std::filesystem::path m_socket;
    pid_t m_pid = -1;
};

class RealCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A missing tool skips the test; GTEST_SKIP also returns from SetUp, so nothing is
        // started.
        for (const char* tool : {"pulseaudio", "pactl", "paplay", "espeak-ng", "sox"})
            if (!have(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps)";
        m_daemon = std::make_unique<PulseDaemon>(m_dir.path());
        m_server = std::make_unique<ScopedEnv>("PULSE_SERVER", m_daemon->server());
        // The daemon's constructor returns right after the fork, so the socket may not be
        // listening yet. pactl finds it through PULSE_SERVER, which must be set first.
        ASSERT_TRUE(wait_until([] { return run("pactl info"); }, std::chrono::seconds(20)));
        ASSERT_TRUE(run("pactl set-default-source fake.monitor"));
        ASSERT_TRUE(
            run("espeak-ng -v pt-br -w '" + (m_dir / "fala.wav").string() + "' 'Olá, teste.'"));
        // The 1.5 s of silence added at the end gives record() quiet levels to wait for.
        ASSERT_TRUE(run("sox '" + (m_dir / "fala.wav").string() + "' '" + speech().string() +
                        "' pad 0 1.5"));
    }

    std::filesystem::path speech() { return m_dir / "fala-pausa.wav"; }

    // Records while the speech plays, then stops; answers the stop's answer.
    Json record(DictationRig& rig, RecordingChannel& events)
    {
        // The deleter does nothing: the caller owns events and must keep it alive while the
        // recording may send to it.
        auto channel = std::shared_ptr<Channel>(&events, [](Channel*) {});
        Json args = {{"model", "base"}, {"language", "pt"}, {"hint", ""}};
        const Json started = answer_of(rig.call("dictation_start", args, {{"onEvent", channel}}));
        EXPECT_EQ(started, nullptr);
        // EXPECT doesn't leave the function, and ASSERT can't be used where a value is returned,
        // so a failed start is handed back here.
        if (started != nullptr) return started;
        EXPECT_TRUE(run("paplay -d fake '" + speech().string() + "'"));
        // The trailing silence reaches the monitor after paplay returns: wait for quiet levels.
        EXPECT_TRUE(wait_until([&] {
            const auto levels = events.of_type("level");
            return levels.size() > 8 && levels.back()["value"].get<double>() < 0.01;
        }));
        return answer_of(rig.call("dictation_stop"));
    }

    // Members are destroyed in reverse: the environment setting goes first, then the daemon, then
    // the directory it runs in.
    TempDir m_dir;
    std::unique_ptr<PulseDaemon> m_daemon;
    std::unique_ptr<ScopedEnv> m_server;
};

TEST_F(RealCapture, LevelsAndScriptedTexts)
{
    DictationRig rig;
    rig.state().engine = dictation::make_scripted_engine();
    rig.state().gpu_override = false;
    rig.install("ggml-base-q5_1.bin");
    RecordingChannel events;
    const auto began = std::chrono::steady_clock::now();
    const Json transcript = record(rig, events);
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    const auto levels = events.of_type("level");
    double loudest = 0.0;
    for (const auto& level : levels)
        loudest = std::max(loudest, level["value"].get<double>());
    EXPECT_GT(loudest, 0.05);
    // About one level every 50 ms; generous bounds for a loaded machine.
    EXPECT_GT(levels.size(), seconds * 20 * 0.4);
    // For a call of 5 s, about 100 levels are due, and 41 to 119 pass.
    EXPECT_LT(levels.size(), seconds * 20 * 1.2);

    const auto texts = events.of_type("text");
    ASSERT_FALSE(texts.empty());
    std::string joined;
    for (const auto& text : texts) {
        const std::string value = text["text"];
        EXPECT_TRUE(value.empty() || value == dictation::SCRIPTED_TEXT) << value;
        // Empty texts are left out, so the pieces are joined by single spaces, as the transcript
        // must be.
        if (!value.empty()) joined += (joined.empty() ? "" : " ") + value;
    }
    for (const auto& partial : events.of_type("partial")) {
        const std::string value = partial["text"];
        EXPECT_TRUE(value.empty() || value == dictation::SCRIPTED_TEXT) << value;
    }
    // Without this, the next check would pass on two empty strings.
    EXPECT_NE(joined, "");
    EXPECT_EQ(transcript, joined);
}

// Random weights give unpredictable words, so the test asks only for a string that isn't an error
// and is valid UTF-8, and for at least one text event.
TEST_F(RealCapture, GeneratedModelDecodesTheSpeech)
{
    DictationRig rig;
    rig.state().gpu_override = false;
    std::filesystem::create_directories(rig.whisper_dir());
    make_model(rig.whisper_dir() / "ggml-base-q5_1.bin");
    RecordingChannel events;
    const Json transcript = record(rig, events);
    ASSERT_TRUE(transcript.is_string()) << transcript;
    // rfind from position 0 gives 0 only when the text begins with the prefix.
    EXPECT_NE(transcript.get<std::string>().rfind("ERR: ", 0), 0u) << transcript;
    EXPECT_EQ(dictation::repair_utf8(transcript.get<std::string>()), transcript.get<std::string>());
    EXPECT_FALSE(events.of_type("text").empty());
}

// A model of sound layout with noise for weights (what the repository stand-in serves) never
// ended a window: dictation_stop went unanswered for minutes and the host did not end.
TEST_F(RealCapture, ANoiseModelAnswersEveryCommandAndTheHostEnds)
{
    TempHome home;
    std::filesystem::create_directories(home.data_dir() / "whisper");
    make_model(home.data_dir() / "whisper" / "ggml-base-q5_1.bin", "--size 59707625");
    const Json start = {
        {"model", "base"}, {"language", "pt"}, {"hint", ""}, {"onEvent", {{"$channel", true}}}};
    // Event lines carry "channel" and are passed over, so reading ends at the answer to the
    // request itself.
    auto answered = [](int id) {
        return [id](const Json& line) { return line["id"] == id && !line.contains("channel"); };
    };
    HeadlessHost host;
    host.write(request(1, "dictation_start", start));
    auto lines = host.read_until(answered(1), std::chrono::seconds(60));
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back(), (Json{{"id", 1}, {"ok", nullptr}})) << host.stderr_text();
    EXPECT_TRUE(run("paplay -d fake '" + speech().string() + "'"));
    host.write(request(2, "dictation_stop"));
    lines = host.read_until(answered(2), std::chrono::seconds(120));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back()["ok"].is_string()) << lines.back().dump() << host.stderr_text();

    // A recording left to the end of the input, and a cancel of another.
    host.write(request(3, "dictation_start", start));
    lines = host.read_until(answered(3), std::chrono::seconds(60));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (Json{{"id", 3}, {"ok", nullptr}}));
    EXPECT_TRUE(run("paplay -d fake '" + speech().string() + "'"));
    host.write(request(4, "dictation_cancel"));
    // Sent without waiting for the cancel's answer, and never stopped: finish() must end the host
    // with this recording still open.
    host.write(request(5, "dictation_start", start));
    EXPECT_TRUE(run("paplay -d fake '" + speech().string() + "'"));
    EXPECT_EQ(host.finish(), 0) << host.stderr_text();
}

TEST(NoMicrophone, AMissingServerIsNoMicrophone)
{
    TempDir dir;
    // The directory is new, so no socket has this name. No daemon is needed, which is why the test
    // stands outside RealCapture.
    ScopedEnv server("PULSE_SERVER", "unix:" + (dir / "none").string());
    DictationRig rig;
    rig.state().gpu_override = false;
    // With no model file the command could report the missing model instead of the microphone.
    rig.install("ggml-base-q5_1.bin");
    auto events = std::make_shared<RecordingChannel>();
    Json args = {{"model", "base"}, {"language", "pt"}, {"hint", ""}};
    EXPECT_EQ(answer_of(rig.call("dictation_start", args, {{"onEvent", events}})),
              "ERR: Nenhum microfone encontrado.");
}

} // namespace
} // namespace nivora::test
