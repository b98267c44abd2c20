// The voice-model commands against the stand-in's model repository.

#include "base/unique_fd.hpp"
#include "dictation/fixture.hpp"
#include "dictation/models.hpp"
#include "support/headless.hpp"
#include "support/standin_client.hpp"
#include "support/test_util.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

namespace nivora::test {
namespace {

// Registration has to happen before the tests run, so it is done while globals are initialised.
// GoogleTest takes ownership of the environment and deletes it; the variable exists to hold the
// call.
const auto* const g_standin = ::testing::AddGlobalTestEnvironment(new StandInEnvironment);

constexpr std::uint64_t BASE_BYTES = 59707625;
// Past what the loopback socket buffers can absorb, so the server sees the close: a slow reader
// lets the receive buffer grow to tcp_rmem's maximum (32 MiB here) beside the send buffer.
constexpr std::uint64_t OVERSIZE = std::uint64_t{128} * 1024 * 1024;
const std::string BASE_PATH = std::string("/models/whisper.cpp/resolve/main/") + BASE_FILE;

// Answers an empty string when the tool can't be started or prints nothing, so a failure shows up
// as a digest mismatch.
std::string sha256_of(const std::filesystem::path& path)
{
    const std::string command = "sha256sum '" + path.string() + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    // 64 hex digits and the terminator; the width in the scan format keeps the read within that.
    char digest[65] = {};
    const bool read = std::fscanf(pipe, "%64s", digest) == 1;
    pclose(pipe);
    return read ? digest : "";
}

class Downloads : public ::testing::Test {
protected:
    Downloads() { standin().reset(); }

    static StandIn& standin() { return StandInEnvironment::standin(); }
    // Adds the base model's file name to the given switches. The reply carries the digest of the
    // body that will be served, which a test can compare with the installed file.
    Json configure(Json scenario)
    {
        scenario["file"] = BASE_FILE;
        return standin().control("POST", "/models/configure", scenario);
    }
    // Answers a future, so a test can join, remove or watch while the transfer is running.
    std::future<lib::Reply> download(std::shared_ptr<RecordingChannel> progress,
                                     const std::string& id = "base")
    {
        return rig.start("dictation_download", Json{{"id", id}}, {{"onProgress", progress}});
    }
    std::filesystem::path installed() const { return rig.whisper_dir() / BASE_FILE; }
    // The unfinished body lives beside the installed file under its own name, so a broken transfer
    // does not appear as an installed model.
    std::filesystem::path part() const
    {
        return rig.whisper_dir() / (std::string(BASE_FILE) + ".part");
    }
    bool exists(const std::filesystem::path& path) const { return std::filesystem::exists(path); }

    DictationRig rig;
    std::shared_ptr<RecordingChannel> progress = std::make_shared<RecordingChannel>();
};

TEST_F(Downloads, ModelsListTheTableAndWhatIsInstalled)
{
    const Json empty = answer_of(rig.call("dictation_models"));
    // This is the state with no file present: the whole table is listed, nothing is installed and
    // the GPU is reported as null.
    EXPECT_EQ(empty, (Json{{"gpu", nullptr},
                           {"recommended", "base"},
                           {"models",
                            {{{"id", "base"}, {"bytes", 59707625}, {"installed", false}},
                             {{"id", "small"}, {"bytes", 190085487}, {"installed", false}},
                             {{"id", "turbo"}, {"bytes", 574041195}, {"installed", false}}}}}));
    rig.install(BASE_FILE, "any size");
    // A directory with the model's exact file name, to show that existing under that name is not
    // enough.
    std::filesystem::create_directories(rig.whisper_dir() / "ggml-small-q5_1.bin");
    const Json listed = answer_of(rig.call("dictation_models"));
    EXPECT_EQ(listed["models"][0]["installed"], true) << "its size is not checked";
    EXPECT_EQ(listed["models"][1]["installed"], false) << "a folder is not a model";
}

TEST_F(Downloads, AWholeBodyIsInstalledWithThrottledProgress)
{
    const Json served = configure(Json::object());
    ASSERT_EQ(answer_of(download(progress).get()), nullptr);
    EXPECT_EQ(sha256_of(installed()), served["sha256"]);
    EXPECT_FALSE(exists(part()));

    const auto totals = progress->messages();
    // The body is 56.9 MiB, so reports at least 1 MiB apart number 56 at most. The floor of 40
    // leaves room for reads that overshoot the step.
    ASSERT_GE(totals.size(), 40u);
    std::uint64_t last = 0;
    for (const auto& total : totals) {
        // Consecutive totals differ by at least 1048576 bytes, and since last starts at 0 the
        // first report obeys the same rule.
        EXPECT_GT(total.get<std::uint64_t>(), last + 1048575);
        last = total.get<std::uint64_t>();
    }
    EXPECT_LT(last, BASE_BYTES) << "no progress message at the end";
}

TEST_F(Downloads, ASecondCallJoinsTheRunningDownload)
{
    // 1 MiB every 40 ms stretches the 57 chunks over about 2.3 s, leaving time for the second call
    // to arrive midway.
    configure({{"transfer", "chunked"}, {"chunk_bytes", 1048576}, {"pace_ms", 40}});
    auto first = download(progress);
    ASSERT_TRUE(wait_until([&] { return progress->messages().size() >= 3; }));
    // Taken before the second call, so the joiner's first total can be compared with a point
    // already passed.
    const auto seen_before = progress->messages().back().get<std::uint64_t>();
    auto joiner = std::make_shared<RecordingChannel>();
    auto second = download(joiner);
    EXPECT_EQ(answer_of(first.get()), nullptr);
    EXPECT_EQ(answer_of(second.get()), nullptr);
    // One request for two successful answers: the second call waited on the first transfer and did
    // not start its own.
    EXPECT_EQ(standin().requests_to(BASE_PATH).size(), 1u);
    ASSERT_FALSE(joiner->messages().empty());
    // The joiner receives the running totals from where the download stands; earlier ones are not
    // replayed and the count does not restart.
    EXPECT_GT(joiner->messages().front().get<std::uint64_t>(), seen_before);
    EXPECT_TRUE(exists(installed()));
}

TEST_F(Downloads, FailuresLeaveNothingInstalled)
{
    struct Case {
        const char* name;
        Json rule;         // a stand-in rule for the model's path, or null
        Json scenario;     // the repository's switches
        const char* error; // the whole text, or its prefix when it ends with "…"
        bool part_left;
    };
    // The part file stays when the transfer itself breaks off, as with a stall or a body cut short
    // of its length. It is deleted when a body came to its end but was rejected for its size or
    // content. The 404 and the redirect leave none.
    const Case cases[] = {
        {"not found",
         {{"status", 404}},
         Json::object(),
         "Não consegui baixar o modelo (HTTP 404).",
         false},
        {"redirect to http",
         {{"status", 302}, {"headers", {{"Location", standin().base_url() + "/elsewhere"}}}},
         Json::object(),
         "Não consegui baixar o modelo: …",
         false},
        {"stall after the head",
         {{"hang_after_head", true}, {"body", std::string(4096, 'x')}},
         Json::object(),
         "O download parou: …",
         true},
        {"length cut short",
         nullptr,
         {{"transfer", "cut"}, {"size", 3000000}},
         "O download parou: …",
         true},
        {"closed early",
         nullptr,
         {{"transfer", "close"}, {"size", 3000000}},
         "O download veio incompleto. Tente de novo.",
         false},
        {"oversized",
         nullptr,
         {{"transfer", "chunked"}, {"size", BASE_BYTES + OVERSIZE}},
         "O download veio incompleto. Tente de novo.",
         false},
        {"no magic",
         nullptr,
         {{"magic", false}},
         "O download veio incompleto. Tente de novo.",
         false},
        {"not a model's layout",
         nullptr,
         {{"noise", true}},
         "O download veio incompleto. Tente de novo.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the rule scripted by the case before, which would otherwise go on answering for
        // the same path.
        standin().reset();
        // Some cases leave a part file behind; without this the check on it could see the previous
        // case's.
        std::filesystem::remove_all(rig.whisper_dir());
        // A short idle limit for the stall alone: a loaded machine may pause longer elsewhere.
        rig.state().downloads.idle_limit_ms =
            c.rule.contains("hang_after_head") ? 2000 : dictation::DOWNLOAD_IDLE_LIMIT_MS;
        // A null rule leaves the path to the model repository, which then serves the body
        // described by the scenario.
        if (!c.rule.is_null()) {
            Json rule = c.rule;
            rule["path"] = BASE_PATH;
            standin().script(rule);
        }
        configure(c.scenario);
        const Json answer = answer_of(download(progress).get());
        ASSERT_TRUE(answer.is_string());
        std::string expected = "ERR: " + std::string(c.error);
        // The ellipsis takes three bytes in UTF-8, so three bytes are compared and then cut off to
        // leave the prefix.
        if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "…") == 0) {
            expected.resize(expected.size() - 3);
            EXPECT_EQ(answer.get<std::string>().substr(0, expected.size()), expected) << answer;
            // A prefix match alone would accept a message with nothing after the colon.
            EXPECT_GT(answer.get<std::string>().size(), expected.size()) << "with the cause";
        } else {
            EXPECT_EQ(answer, expected);
        }
        EXPECT_FALSE(exists(installed()));
        EXPECT_EQ(exists(part()), c.part_left);
    }
    // The oversized body: the client closed before the body ended.
    standin().reset();
    configure({{"transfer", "chunked"}, {"size", BASE_BYTES + OVERSIZE}});
    ASSERT_EQ(answer_of(download(progress).get()),
              "ERR: O download veio incompleto. Tente de novo.");
    // Polled because the server notices the closed connection at a later write, possibly after the
    // client has answered.
    EXPECT_TRUE(wait_until([&] {
        const Json served = standin().state()["models"]["served"];
        return served.size() == 1 && served[0]["complete"] == false &&
               served[0]["sent"].get<std::uint64_t>() < BASE_BYTES + OVERSIZE;
    })) << standin().state()["models"].dump();
}

// A body longer than the model, with its length declared, answered "Não consegui baixar o
// modelo: Maximum file size exceeded".
TEST_F(Downloads, ABodyPastTheModelsSizeIsIncompleteAndLeavesNoPartFile)
{
    // With a declared length the excess can be known from the head; a chunked body shows it only
    // as the bytes are counted. Both have to end in the same answer.
    for (const char* transfer : {"length", "chunked"}) {
        SCOPED_TRACE(transfer);
        standin().reset();
        std::filesystem::create_directories(rig.whisper_dir());
        // Left there beforehand so the check covers a part file from an earlier attempt too, even
        // if this attempt writes nothing.
        std::ofstream(part()) << "left by an earlier attempt";
        // One byte too many is the smallest body that has to be refused.
        configure({{"transfer", transfer}, {"size", BASE_BYTES + 1}});
        EXPECT_EQ(answer_of(download(progress).get()),
                  "ERR: O download veio incompleto. Tente de novo.");
        EXPECT_FALSE(exists(part()));
        EXPECT_FALSE(exists(installed()));
    }
}

// A kill during a download left the part file for ever, up to a model's size.
TEST_F(Downloads, APartFileLeftByAKillGoesAtTheNextStartButNotOneADownloadHolds)
{
    // 64 KiB every 20 ms makes 912 chunks last about 18 s, so the kill lands well inside the
    // transfer.
    configure({{"transfer", "chunked"}, {"chunk_bytes", 65536}, {"pace_ms", 20}});
    {
        HeadlessHost host;
        host.write(request(1, "dictation_download",
                           {{"id", "base"}, {"onProgress", {{"$channel", true}}}}));
        // The first progress message comes once at least 1 MiB has been received, which is why the
        // part file's size can be checked after the kill.
        const auto lines = host.read_until(
            [](const Json& line) { return line.contains("channel"); }, std::chrono::seconds(60));
        ASSERT_FALSE(lines.empty());
        ASSERT_TRUE(lines.back().contains("channel")) << lines.back().dump();
    } // the host is killed mid-download
    ASSERT_TRUE(exists(part()));
    EXPECT_GT(std::filesystem::file_size(part()), 1048575u);

    // Another running copy's download of small: its part file is locked while it is written.
    const auto held = rig.whisper_dir() / "ggml-small-q5_1.bin.part";
    // The descriptor has to stay open to the end of the test: closing it would release the lock,
    // and the held file would look abandoned.
    const UniqueFd fd(::open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    // LOCK_NB makes the call fail at once instead of waiting if something else holds the lock.
    ASSERT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
    // The link points at the locked file, so following it would either spare the link or delete
    // the file that is still held.
    const auto link = rig.whisper_dir() / "ggml-large-v3-turbo-q5_0.bin.part";
    std::filesystem::create_symlink(held, link); // removed as a link, never followed

    // This start does the sweep: the abandoned part file goes, the locked one stays, and the base
    // model still counts as not installed.
    EXPECT_EQ(run_one("dictation_models")["ok"]["models"][0]["installed"], false);
    EXPECT_FALSE(exists(part()));
    EXPECT_TRUE(exists(held));
    // symlink_status looks at the link itself. A plain exists would follow it to the held file and
    // could not tell whether the link was removed.
    EXPECT_EQ(std::filesystem::symlink_status(link).type(), std::filesystem::file_type::not_found);
}

TEST_F(Downloads, RemoveDeletesAndForgets)
{
    EXPECT_EQ(answer_of(rig.call("dictation_remove", {{"id", "large"}})),
              "ERR: modelo de voz desconhecido: large");
    // A known id without a file answers the system's own error text, unlike an unknown id, which
    // is refused by name.
    EXPECT_EQ(answer_of(rig.call("dictation_remove", {{"id", "base"}})),
              "ERR: No such file or directory");
    rig.install(BASE_FILE);
    EXPECT_EQ(answer_of(rig.call("dictation_remove", {{"id", "base"}})), nullptr);
    EXPECT_FALSE(exists(installed()));
    // The download refuses an unknown id with the same text as the remove.
    EXPECT_EQ(answer_of(download(progress, "large").get()),
              "ERR: modelo de voz desconhecido: large");
}

TEST_F(Downloads, ADownloadFinishedAfterARemoveReinstalls)
{
    // The model is installed before the download starts, so an existing file does not keep a new
    // download from running.
    rig.install(BASE_FILE);
    configure({{"transfer", "chunked"}, {"chunk_bytes", 1048576}, {"pace_ms", 30}});
    auto running = download(progress);
    // The first progress message proves the transfer is under way before the remove is sent.
    ASSERT_TRUE(wait_until([&] { return !progress->messages().empty(); }));
    EXPECT_EQ(answer_of(rig.call("dictation_remove", {{"id", "base"}})), nullptr);
    // The remove takes away the installed file and leaves the transfer alone, which puts the model
    // back when it completes.
    EXPECT_FALSE(exists(installed()));
    EXPECT_EQ(answer_of(running.get()), nullptr);
    EXPECT_EQ(std::filesystem::file_size(installed()), BASE_BYTES);
}

// should_report takes the running total and the last reported one; the caller stores the new total
// after a report, as the loop does here.
TEST(Progress, ThrottleByChunkSize)
{
    struct Case {
        std::uint64_t chunk;
        int every;
    } cases[] = {{1048576, 1}, {524288, 2}};
    for (const auto& c : cases) {
        std::uint64_t total = 0, reported = 0;
        std::vector<int> reporting;
        for (int i = 1; i <= 8; ++i) {
            total += c.chunk;
            if (dictation::should_report(total, reported)) {
                reported = total;
                reporting.push_back(i);
            }
        }
        ASSERT_FALSE(reporting.empty());
        // With 512 KiB chunks the totals reach a full 1 MiB step at chunks 2, 4, 6 and 8; with 1
        // MiB chunks every chunk reports.
        for (std::size_t i = 0; i < reporting.size(); ++i)
            EXPECT_EQ(reporting[i], static_cast<int>((i + 1) * c.every)) << c.chunk;
    }
    // The boundary itself: one byte short of 1 MiB stays quiet, exactly 1 MiB reports.
    EXPECT_FALSE(dictation::should_report(1048575, 0));
    EXPECT_TRUE(dictation::should_report(1048576, 0));
}

} // namespace
} // namespace nivora::test
