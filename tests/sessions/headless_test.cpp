// The area's commands as the page meets them: the headless host on a data folder of its own.

#include "base/unique_fd.hpp"
#include "db/message_index.hpp"
#include "sessions/fixture.hpp"
#include "support/headless.hpp"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pwd.h>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program. LiveHost copies the child's
// environment from it.
extern char** environ;

namespace nivora::sessions {
namespace {

namespace fs = std::filesystem;

// The host as a child that is fed line by line, so a test can stop it mid-burst. `launcher`
// comes before the host on the command line; `unset` names variables it does not inherit.
class LiveHost {
public:
    explicit LiveHost(std::vector<std::string> launcher = {}, std::set<std::string> unset = {})
    {
        std::vector<std::string> args = std::move(launcher);
        args.push_back(NIVORA_HEADLESS_PATH);
        // The pointers are taken only once args is complete, since growing the vector could move
        // the strings and leave earlier pointers dangling. The same holds for env and envp below.
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            // Compares only the name before the equals sign, so "HOME" drops HOME=/x but keeps
            // HOMEPAGE=y.
            if (!unset.count(text.substr(0, text.find('=')))) env.push_back(text);
        }
        std::vector<char*> envp;
        for (auto& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        // Close-on-exec keeps the child from inheriting our ends. If it held the write end of its
        // own input, closing ours would never give it end of file. The copies made by adddup2 do
        // not carry the flag, so descriptors 0 and 1 stay open in the host.
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        m_in.reset(in[1]);
        m_out.reset(out[0]);
        // The child's ends, closed once it has its copies: its exit then ends our reads.
        const UniqueFd child_in(in[0]), child_out(out[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, child_in.get(), 0);
        posix_spawn_file_actions_adddup2(&actions, child_out.get(), 1);
        posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
    }
    // Input is closed before the wait, because a host still waiting for lines would keep waitpid
    // from returning. After kill_hard m_pid is -1 and there is nothing left to wait for.
    ~LiveHost()
    {
        close_input();
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }

    // A pipe may accept only part of the data, so the loop goes on from where the last write
    // stopped. The text is sent as given and no newline is added.
    void write(const std::string& line)
    {
        for (std::size_t done = 0; done < line.size();) {
            const ssize_t put = ::write(m_in.get(), line.data() + done, line.size() - done);
            if (put <= 0) throw std::runtime_error("the host stopped reading");
            done += static_cast<std::size_t>(put);
        }
    }
    void close_input() { m_in.reset(); }

    // The next answer line, or none when `wait_ms` passes first or the host has ended.
    std::optional<Json> read_line(int wait_ms)
    {
        // Complete lines already in the buffer are handed out before polling, so one read that
        // brought three answers serves three calls, even with a wait of 0. A line that does not
        // parse is skipped. The wait applies to each poll, so an answer arriving in pieces can
        // take longer than wait_ms in all.
        for (;;) {
            if (auto end = m_buffer.find('\n'); end != std::string::npos) {
                auto line = parse_json(m_buffer.substr(0, end));
                m_buffer.erase(0, end + 1);
                if (line) return *line;
                continue;
            }
            pollfd ready{m_out.get(), POLLIN, 0};
            if (::poll(&ready, 1, wait_ms) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t got = ::read(m_out.get(), chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Waits for the killed process, so its file locks are gone before the test opens the data
    // again. Setting m_pid to -1 then keeps the destructor from waiting a second time.
    void kill_hard()
    {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    UniqueFd m_in;
    UniqueFd m_out;
    std::string m_buffer;
};

constexpr int ANSWER_WAIT_MS = 30'000; // a loaded 2-core machine

// The commands of one test share the data folder in `home`, so what one run stores the next one
// finds. LiveHost is given no path and gets its settings from the environment it copies, so `home`
// must exist before the host starts.
class HeadlessSessions : public ::testing::Test {
protected:
    Json run(const std::string& command, const Json& args = Json::object())
    {
        return nivora::test::run_one(command, args);
    }
    Json ok(const std::string& command, const Json& args = Json::object())
    {
        return nivora::test::run_ok(command, args);
    }
    std::string err(const std::string& command, const Json& args = Json::object())
    {
        return nivora::test::run_err(command, args);
    }
    // Opens a new connection on each call. Used as a temporary it closes at the end of the
    // statement, so it does not linger while the next command runs.
    test::Probe probe() { return test::Probe(home.db_path()); }

    nivora::test::TempHome home;
};

TEST_F(HeadlessSessions, ASessionLivesThroughRunsAndATrashedOneIsGoneInTheNext)
{
    const Json created =
        ok("session_create", {{"title", "Frações"}, {"goal", "somar"}, {"mode", "practice"}});
    const std::string id = created.value("id", "");
    EXPECT_EQ(created["phase"], "practice");
    EXPECT_EQ(created["doc_id"], nullptr); // a missing docId reads as null
    EXPECT_EQ(err("session_get", Json::object()),
              "invalid args `id` for command `session_get`: command session_get missing "
              "required key id");

    const Json message =
        ok("message_add",
           {{"sessionId", id}, {"role", "user"}, {"body", {{"text", "meio mais um terço"}}}});
    // Changes the last word from "terço" to "quarto". The two searches below then show that the
    // index follows the new body and has dropped the old one.
    EXPECT_EQ(
        ok("message_update", {{"id", message["id"]}, {"body", {{"text", "meio mais um quarto"}}}}),
        nullptr);
    EXPECT_EQ(ok("session_update", {{"id", id}, {"patch", {{"phase", "teach"}}}}), nullptr);
    // The surrounding spaces are trimmed before storing, as the read below shows.
    EXPECT_EQ(ok("session_set_subject", {{"id", id}, {"subject", " Matemática "}}), nullptr);
    const Json got = ok("session_get", {{"id", id}});
    EXPECT_EQ(got["session"]["phase"], "teach");
    EXPECT_EQ(got["session"]["subject"], "Matemática");
    EXPECT_EQ(got["session"]["message_count"], 1);
    EXPECT_EQ(got["messages"][0]["body"], (Json{{"text", "meio mais um quarto"}}));
    EXPECT_EQ(ok("search", {{"text", "quarto"}})["messages"][0]["id"], message["id"]);
    EXPECT_EQ(ok("search", {{"text", "terço"}})["messages"], Json::array());

    // The node is planted directly so that the purge has graph data of this session to remove as
    // well.
    probe().node("N1", "fração", "parte de um todo", 1, id);
    EXPECT_EQ(ok("session_trash", {{"id", id}}), nullptr);
    EXPECT_EQ(ok("sessions_list"), Json::array());
    // The start-up purge of the next run takes it for good.
    EXPECT_EQ(err("session_get", {{"id", id}}), "session not found");
    auto after = probe();
    // The session's nodes, messages and search rows must all go with it, since a leftover search
    // row would point to a message that no longer exists.
    EXPECT_EQ(after.count("SELECT COUNT(*) FROM nodes"), 0);
    EXPECT_EQ(after.count("SELECT COUNT(*) FROM messages"), 0);
    EXPECT_EQ(after.count("SELECT COUNT(*) FROM msg_fts"), 0);
}

// Cycles through four shapes of body, so the burst mixes messages that need a search row with ones
// that must not have one. Numbers 0 and 2 carry visible text and are indexed; 1 is hidden and 3
// has only a choice, so they are not.
Json burst_body(int i)
{
    switch (i % 4) {
    case 0:
        return {{"text", "mensagem " + std::to_string(i)}};
    case 1:
        return {{"text", "lida"}, {"hidden", true}};
    case 2:
        return {{"text", "Veja ```zw-plan\n{}\n``` " + std::to_string(i)}};
    default:
        return {{"choice", i}};
    }
}

// Writing the message, the session's time and the search row separately let a kill between
// them leave a message without its row.
TEST_F(HeadlessSessions, KillDuringABurstLeavesEveryStoredMessageIndexedOnce)
{
    const std::string id =
        ok("session_create", {{"title", "t"}, {"goal", "g"}, {"mode", "m"}}).value("id", "");
    std::set<std::string> answered;
    {
        LiveHost host;
        // BURST only caps the number of requests. The kill comes once KILL_AFTER answers are in,
        // when further requests may still be in the host's hands.
        constexpr int BURST = 2000;
        constexpr std::size_t KILL_AFTER = 100;
        // ASSERT_TRUE here leaves only the lambda, so a bad line is recorded as a failure while
        // the loop around it continues.
        auto take = [&](const Json& line) {
            ASSERT_TRUE(line.contains("ok")) << line.dump();
            answered.insert(line["ok"]["id"].get<std::string>());
        };
        for (int i = 0; i < BURST && answered.size() < KILL_AFTER; ++i) {
            host.write(nivora::test::request(
                i, "message_add", {{"sessionId", id}, {"role", "user"}, {"body", burst_body(i)}}));
            // Takes whatever answers are ready without waiting. Without this the host's output
            // pipe could fill up, the host would stop reading, and both sides would block on their
            // writes.
            while (auto line = host.read_line(0))
                take(*line);
        }
        // Every line is written and the host is slow: wait for the answers to come.
        while (answered.size() < KILL_AFTER) {
            auto line = host.read_line(ANSWER_WAIT_MS);
            ASSERT_TRUE(line) << "the host stopped answering";
            take(*line);
        }
        ASSERT_GE(answered.size(), KILL_AFTER);
        host.kill_hard();
    }
    EXPECT_EQ(ok("sessions_list").size(), 1u); // a restart opens the same data

    auto after = probe();
    const auto stored =
        after.all<std::string, std::string, std::string>("SELECT id, role, body FROM messages");
    std::set<std::string> stored_ids;
    for (const auto& [message_id, role, body] : stored) {
        stored_ids.insert(message_id);
        // The expected row is worked out from the stored role and body by db::message_search_text.
        // Requiring exactly 1 or 0 catches a missing row, a doubled one and one that should not be
        // there.
        const bool searchable = !db::message_search_text(role, *parse_json(body)).empty();
        EXPECT_EQ(after.count("SELECT COUNT(*) FROM msg_fts WHERE msg_id = ?1", message_id),
                  searchable ? 1 : 0)
            << body;
    }
    // Holds in one direction only: an answered message must be stored, but a stored one may be
    // unanswered, because the kill can fall between the commit and the answer.
    for (const auto& message_id : answered)
        EXPECT_TRUE(stored_ids.count(message_id)) << message_id << " was answered but is lost";
}

TEST_F(HeadlessSessions, ExportWithoutAUsableHomeIsAnUnknownPath)
{
    constexpr uid_t UNUSED_ID = 54'321;
    // Changing the user id takes root, and the id must have no password entry. With HOME unset as
    // well, the host then has neither source for a home folder. The test is skipped where this
    // cannot be arranged.
    if (::geteuid() != 0 || ::getpwuid(UNUSED_ID) != nullptr || ::access("/usr/bin/setpriv", X_OK))
        GTEST_SKIP() << "needs root, setpriv and an unused user id";
    // The host runs under another user id here and still has to work in these folders.
    for (const auto& folder : {home.root(), home.data_home(), home.config_home()})
        fs::permissions(folder, fs::perms::all);

    const std::vector<std::string> as_nobody = {
        "/usr/bin/setpriv", "--reuid=" + std::to_string(UNUSED_ID),
        "--regid=" + std::to_string(UNUSED_ID), "--clear-groups"};
    // Runs once with an empty file and once with an entry that depends on $HOME. Neither can give
    // a folder without a home, so both must end in the same error.
    for (const char* user_dirs : {"", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"}) {
        SCOPED_TRACE(user_dirs);
        std::ofstream(home.config_home() / "user-dirs.dirs") << user_dirs;
        LiveHost host(as_nobody, {"HOME"});
        host.write(nivora::test::request(1, "export_save", {{"name", "a.md"}, {"content", "x"}}));
        host.close_input();
        const auto answer = host.read_line(ANSWER_WAIT_MS);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, (Json{{"id", 1}, {"err", "unknown path"}}));
    }
    // Searches the whole temporary tree, so a file saved in some other folder would be found too.
    for (const auto& entry : fs::recursive_directory_iterator(home.root()))
        EXPECT_NE(entry.path().filename(), "a.md") << entry.path();
}

} // namespace
} // namespace nivora::sessions
