#include "support/headless.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <set>
#include <sys/stat.h>

namespace nivora::test {
namespace {

// Rows of one query against a database file, each row joined with '|'.
std::vector<std::string> query(const std::filesystem::path& db, const std::string& sql)
{
    sqlite3* handle = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            handle, sql.c_str(),
            [](void* out, int n, char** values, char**) {
                std::string row;
                for (int i = 0; i < n; ++i)
                    row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
                static_cast<std::vector<std::string>*>(out)->push_back(row);
                return 0;
            },
            &rows, nullptr);
    }
    sqlite3_close_v2(handle);
    return rows;
}

TEST(Headless, FirstStartCreatesTheWholeSchema)
{
    TempHome home;
    auto run = run_headless(request(1, "settings_get"));
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    ASSERT_NE(run.answer(1), nullptr);
    EXPECT_TRUE(run.answer(1)->contains("ok"));

    EXPECT_TRUE(std::filesystem::is_directory(home.data_dir() / "docs"));
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "whisper"));
    struct stat info {};
    ASSERT_EQ(stat(home.data_dir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    auto objects = query(home.db_path(), "SELECT type || ' ' || name FROM sqlite_master WHERE name "
                                         "NOT LIKE 'sqlite_%' AND name NOT LIKE '%fts_%'");
    std::set<std::string> have(objects.begin(), objects.end());
    for (const char* expected : {"table kv",
                                 "table sessions",
                                 "table messages",
                                 "index messages_by_session",
                                 "table nodes",
                                 "table edges",
                                 "table node_sessions",
                                 "index node_sessions_by_session",
                                 "table reviews",
                                 "index reviews_by_due",
                                 "table review_log",
                                 "table documents",
                                 "table doc_pages",
                                 "table doc_chunks",
                                 "index doc_chunks_by_doc",
                                 "table doc_fts",
                                 "trigger doc_chunks_ai",
                                 "trigger doc_chunks_ad",
                                 "table msg_fts",
                                 "table usage"}) {
        EXPECT_TRUE(have.count(expected)) << expected;
    }
    EXPECT_EQ(
        query(home.db_path(), "SELECT group_concat(name, ',') FROM pragma_table_info('sessions')"),
        std::vector<std::string>{
            "id,title,goal,mode,phase,plan,created_at,updated_at,doc_id,deleted_at,subject"});
    EXPECT_EQ(
        query(home.db_path(), "SELECT group_concat(name, ',') FROM pragma_table_info('usage')"),
        std::vector<std::string>{
            "id,session_id,model,input,output,cost,created_at,cache_read,cache_write,saved"});
    EXPECT_EQ(query(home.db_path(), "SELECT value FROM kv WHERE key IN "
                                    "('migrated.node_sessions','migrated.msg_fts') ORDER BY key"),
              (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(query(home.db_path(), "SELECT count(*) FROM kv WHERE key = 'usage.cache_since'"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(query(home.db_path(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

TEST(Headless, SecondStartChangesNothing)
{
    TempHome home;
    ASSERT_EQ(run_headless("").exit_code, 0);
    const std::string dump_sql = "SELECT type, name, sql FROM sqlite_master ORDER BY name";
    auto schema = query(home.db_path(), dump_sql);
    auto kv = query(home.db_path(), "SELECT key, value FROM kv ORDER BY key");
    ASSERT_EQ(run_headless("").exit_code, 0);
    EXPECT_EQ(query(home.db_path(), dump_sql), schema);
    EXPECT_EQ(query(home.db_path(), "SELECT key, value FROM kv ORDER BY key"), kv);
}

// What the host has mapped when its first answer comes; empty when none came.
std::string maps_at_first_answer()
{
    HeadlessHost host;
    host.write(request(1, "settings_get"));
    const auto lines = host.read_until([](const Json& line) { return line.contains("id"); });
    if (lines.empty() || !lines.back().contains("ok")) {
        ADD_FAILURE() << (lines.empty() ? "no answer" : lines.back().dump());
        return {};
    }
    std::string maps = read_file("/proc/" + std::to_string(host.pid()) + "/maps");
    EXPECT_EQ(host.finish(), 0) << host.stderr_text();
    return maps;
}

// libcurl and libnotify, and the two dozen libraries they pull in (TLS, Kerberos, LDAP, image
// readers), were loaded before the first answer, which needs none of them.
TEST(Headless, FirstAnswerComesBeforeTheNetworkAndNotificationLibrariesLoad)
{
    TempHome home;
    const std::string maps = maps_at_first_answer();
    ASSERT_NE(maps.find("libsqlite3"), std::string::npos) << maps;
    for (const char* library : {"libcurl", "libssl", "libkrb5", "libnotify", "libgdk_pixbuf"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
}

// The key file is read at set-up (TempHome chooses it), so the keyring's library and the GIO and
// GLib it brings, a dozen libraries, are never needed.
TEST(Headless, WithTheKeyFileNeitherTheKeyringNorGLibLoads)
{
    TempHome home;
    const std::string maps = maps_at_first_answer();
    ASSERT_NE(maps.find("libsqlite3"), std::string::npos) << maps;
    for (const char* library : {"libsecret", "libgio", "libglib", "libgobject"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
}

TEST(Headless, ADatabaseThatIsNotADatabaseEndsSetUpAndStaysUntouched)
{
    TempHome home;
    std::filesystem::create_directories(home.data_dir());
    std::string garbage;
    for (int i = 0; i < 4096; ++i)
        garbage += static_cast<char>((i * 7919) % 251);
    std::ofstream(home.db_path(), std::ios::binary) << garbage;

    auto run = run_headless(request(1, "settings_get"));
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.stderr_text, "Failed to setup app: file is not a database\n");
    EXPECT_TRUE(run.lines.empty());
    EXPECT_EQ(read_file(home.db_path()), garbage);
}

TEST(Headless, AnswersBadLinesAndUnknownNamesAndRunsTheRest)
{
    TempHome home;
    std::string input = "not json\n"
                        "{\"cmd\":\"settings_get\"}\n"
                        "{\"id\":2}\n"
                        "[1]\n" +
                        request("u", "Settings_get") + request(3, "settings_get") +
                        "{\"id\":4,\"cmd\":\"open_url\",\"body_base64\":\"AAE=\",\"headers\":{\"X-"
                        "Doc-Id\":\"d\"}}\n";
    auto run = run_headless(input);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    int null_ids = 0;
    for (const auto& line : run.lines) {
        if (line["id"].is_null()) {
            ++null_ids;
            EXPECT_TRUE(line["err"].is_string());
        }
    }
    EXPECT_EQ(null_ids, 3);
    // A line with an id is answered with it, whatever else is wrong with it.
    ASSERT_NE(run.answer(2), nullptr);
    EXPECT_EQ((*run.answer(2))["err"], "request needs a \"cmd\" (string)");
    ASSERT_NE(run.answer("u"), nullptr);
    EXPECT_EQ((*run.answer("u"))["err"], "Command Settings_get not found");
    ASSERT_NE(run.answer(3), nullptr);
    EXPECT_TRUE(run.answer(3)->contains("ok"));
    ASSERT_NE(run.answer(4), nullptr);
    EXPECT_EQ(
        (*run.answer(4))["err"],
        "invalid args `url` for command `open_url`: command open_url expected a value for key "
        "url but the IPC call used a bytes payload");
    EXPECT_EQ(run.lines.size(), 7u);
}

TEST(Headless, SavedKeysRoundTripAndNeverReachTheDatabaseInClear)
{
    TempHome home;
    const std::string secret = "sk-ant-very-secret-key-123";
    Json settings = {
        {"providers", Json::array({{{"id", "anthropic"},
                                    {"kind", "anthropic"},
                                    {"name", "Anthropic"},
                                    {"base_url", "https://api.anthropic.com"},
                                    {"api_key", secret}}})},
        {"teacher", {{"provider_id", "nivora"}, {"model", "claude-haiku-5-5"}}},
    };
    auto run = run_headless(request(1, "settings_save", {{"settings", settings}}));
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    ASSERT_TRUE(run.answer(1)->contains("ok")) << run.answer(1)->dump();

    run = run_headless(request(2, "settings_get"));
    const Json& got = (*run.answer(2))["ok"];
    EXPECT_EQ(got["providers"][0]["has_key"], true);
    EXPECT_EQ(got["providers"][0]["api_key"], "");

    // The WAL may still hold the newest pages: look at every file of the database.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        auto path = home.db_path().string() + suffix;
        if (std::filesystem::exists(path)) {
            EXPECT_EQ(read_file(path).find(secret), std::string::npos) << path;
        }
    }
}

TEST(Headless, MovesALegacyDataFolderBeforeSetUp)
{
    TempHome home;
    auto legacy = home.data_home() / "app.tansilo.desktop";
    {
        // A database of the earlier name, holding settings with a non-default price.
        ASSERT_EQ(run_headless("").exit_code, 0);
        std::filesystem::create_directories(legacy);
        std::filesystem::rename(home.db_path(), legacy / "tansilo.db");
        for (const char* suffix : {"-wal", "-shm"}) {
            auto from = home.db_path().string() + suffix;
            if (std::filesystem::exists(from))
                std::filesystem::rename(from, (legacy / "tansilo.db").string() + suffix);
        }
        std::filesystem::remove_all(home.data_dir());
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((legacy / "tansilo.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO kv(key, value) VALUES ('settings', '{\"providers\":[],"
                           "\"teacher\":{\"provider_id\":\"nivora\",\"model\":\"m1\"},"
                           "\"prices\":{\"m1\":[7.0,8.0]}}')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    auto run = run_headless(request(1, "settings_get"));
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_FALSE(std::filesystem::exists(legacy));
    EXPECT_TRUE(std::filesystem::exists(home.db_path()));
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "tansilo.db"));
    const Json& got = (*run.answer(1))["ok"];
    EXPECT_EQ(got["teacher"]["model"], "m1");
    EXPECT_EQ(got["prices"]["m1"], Json::parse("[7.0,8.0]"));
}

// A request with a good id and a bad field was answered with "id": null, so a caller waiting on
// its id never heard back.
TEST(Headless, BadRequestsWithAnIdAreAnsweredWithIt)
{
    TempHome home;
    struct Case {
        const char* name;
        const char* line;
        Json id;
        const char* error;
    };
    const Case cases[] = {
        {"cmd not a string", R"({"id":"s2","cmd":5})", "s2", "request needs a \"cmd\" (string)"},
        {"no cmd", R"({"id":7})", 7, "request needs a \"cmd\" (string)"},
        {"body not a string", R"({"id":"b","cmd":"open_url","body_base64":1})", "b",
         "\"body_base64\" must be a string"},
        {"body not base64", R"({"id":"c","cmd":"open_url","body_base64":"%%"})", "c",
         "\"body_base64\" is not valid base64"},
        {"headers not an object", R"({"id":"d","cmd":"open_url","body_base64":"","headers":[]})",
         "d", "\"headers\" must be an object"},
        {"header value not a string",
         R"({"id":"e","cmd":"open_url","body_base64":"","headers":{"a":1}})", "e",
         "header values must be strings"},
        {"id of another type", R"({"id":[1],"cmd":"settings_get"})", nullptr,
         "request needs an \"id\" (number or string)"},
    };
    std::string input;
    for (const auto& c : cases)
        input += std::string(c.line) + "\n";
    auto run = run_headless(input);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    ASSERT_EQ(run.lines.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool found = false;
        for (const auto& line : run.lines)
            found = found || (line["id"] == c.id && line.value("err", "") == c.error);
        EXPECT_TRUE(found);
    }
}

// Runs the headless host once under umask 0, as a loose session would start it.
HeadlessRun run_under_open_umask(const std::string& input)
{
    const mode_t old = ::umask(0);
    auto run = run_headless(input);
    ::umask(old);
    return run;
}

// Under umask 0 the database and its companions were 0644-0666 and docs/ 0777; folders and a key
// file left open by earlier starts were used as they were.
TEST(Headless, DataAndKeyAreOwnerOnlyAfterAStartUnderAnOpenUmask)
{
    TempHome home;
    const auto config_dir = home.config_home() / "app.nivora.desktop";
    const auto key_file = config_dir / "secret.key";
    // settings_save with a key makes the key file and writes the database through the WAL.
    const std::string save =
        request(1, "settings_save",
                {{"settings",
                  {{"providers", Json::array({{{"id", "p"},
                                               {"kind", "openai"},
                                               {"name", "p"},
                                               {"base_url", "http://x"},
                                               {"api_key", "sk-1"}}})},
                   {"teacher", {{"provider_id", "nivora"}, {"model", "m"}}}}}});

    auto check = [&] {
        EXPECT_EQ(mode_of(home.data_dir()), 0700u);
        EXPECT_EQ(mode_of(home.data_dir() / "docs"), 0700u);
        EXPECT_EQ(mode_of(config_dir), 0700u);
        EXPECT_EQ(mode_of(key_file), 0600u);
        EXPECT_EQ(mode_of(home.db_path()), 0600u);
        for (const char* suffix : {"-wal", "-shm"}) {
            const std::filesystem::path companion = home.db_path().string() + suffix;
            ASSERT_TRUE(std::filesystem::exists(companion)) << companion;
            EXPECT_EQ(mode_of(companion), 0600u) << companion;
        }
    };
    {
        SCOPED_TRACE("first start");
        auto run = run_under_open_umask(save);
        ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
        ASSERT_TRUE(run.answer(1)->contains("ok")) << run.answer(1)->dump();
        check();
    }
    {
        SCOPED_TRACE("loose modes left from before");
        ::chmod(home.data_dir().c_str(), 0777);
        ::chmod((home.data_dir() / "docs").c_str(), 0755);
        ::chmod(config_dir.c_str(), 0755);
        ::chmod(key_file.c_str(), 0644);
        for (const char* suffix : {"", "-wal", "-shm"})
            ::chmod((home.db_path().string() + suffix).c_str(), 0666);
        auto run = run_under_open_umask(request(2, "settings_get"));
        ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
        // The key file still opens: the saved key is there.
        EXPECT_EQ((*run.answer(2))["ok"]["providers"][0]["has_key"], true);
        check();
    }
}

} // namespace
} // namespace nivora::test
