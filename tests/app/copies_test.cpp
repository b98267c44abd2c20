// Copies of the back end started together on one data folder, through build/nivora-headless.

#include "base/json.hpp"
#include "db/connection.hpp"
#include "db/kv.hpp"
#include "lib/settings.hpp"
#include "platform/protect.hpp"
#include "support/headless.hpp"
#include "support/temp_home.hpp"
#include "support/test_util.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace nivora::test {
namespace {

// Rounds per check; NIVORA_STRESS_ROUNDS raises them for a long run (100 and 200 for the
// figures in the notes).
int rounds(int quick)
{
    const char* value = std::getenv("NIVORA_STRESS_ROUNDS");
    return value ? std::max(1, std::atoi(value)) : quick;
}

std::vector<HeadlessRun> run_together(const std::vector<std::string>& inputs)
{
    std::vector<HeadlessRun> runs(inputs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        threads.emplace_back([&, i] { runs[i] = run_headless(inputs[i]); });
    for (auto& thread : threads)
        thread.join();
    return runs;
}

std::string column_names(db::Connection& connection, const std::string& table)
{
    auto names = connection.query_one<std::string>(
        "SELECT group_concat(name, ',') FROM pragma_table_info(?1)", table);
    return names ? *names : names.error().message;
}

// Two to four copies on an empty folder used to exit with 101: "database is locked" from the
// journal-mode change, or "duplicate column name" from two copies adding the same column.
TEST(Copies, FourStartedTogetherOnAnEmptyFolderAllStartAndTheSchemaIsWhole)
{
    const int count = rounds(sized(10, 4));
    for (int round = 0; round < count; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempHome home;
        auto runs = run_together(std::vector<std::string>(4, request(1, "settings_get")));
        for (const auto& run : runs) {
            ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
            ASSERT_NE(run.answer(1), nullptr);
            EXPECT_TRUE(run.answer(1)->contains("ok"));
        }
        auto connection = db::Connection::open(home.db_path());
        ASSERT_TRUE(connection) << connection.error().message;
        EXPECT_EQ(column_names(*connection, "sessions"),
                  "id,title,goal,mode,phase,plan,created_at,updated_at,doc_id,deleted_at,subject");
        EXPECT_EQ(column_names(*connection, "usage"),
                  "id,session_id,model,input,output,cost,created_at,cache_read,cache_write,saved");
        EXPECT_EQ(connection->query_one<std::string>("PRAGMA integrity_check").value(), "ok");
        EXPECT_EQ(connection
                      ->query_one<std::int64_t>(
                          "SELECT count(*) FROM kv WHERE key IN ('migrated.node_sessions',"
                          "'migrated.msg_fts','usage.cache_since')")
                      .value(),
                  3);
    }
}

Json settings_with_key(const std::string& key)
{
    return {{"settings",
             {{"providers", Json::array({{{"id", "p"},
                                          {"kind", "openai"},
                                          {"name", "p"},
                                          {"base_url", "http://x"},
                                          {"api_key", key}}})},
              {"teacher", {{"provider_id", "nivora"}, {"model", "m"}}}}}};
}

std::string stored_key(const TempHome& home)
{
    auto connection = db::Connection::open(home.db_path());
    if (!connection) return "open: " + connection.error().message;
    auto text = db::kv_get(*connection, "settings");
    if (!text || !*text) return "no settings";
    auto settings = lib::read_settings_text(**text);
    if (!settings || settings->providers.empty()) return "unreadable settings";
    return platform::unprotect(settings->providers[0].api_key).value_or("unreadable key");
}

// With a second copy autosaving (an empty key: "keep the stored one"), a key just saved in the
// first was put back to the previous key: the carry-over read and its write were guarded only
// inside one process.
TEST(Copies, AKeySavedInOneCopyHoldsWhileAnotherAutosaves)
{
    TempHome home;
    ASSERT_EQ(run_headless(request(0, "settings_save", settings_with_key("key-0"))).exit_code, 0);
    platform::forget_protect_keys(); // this folder's key file, to read the stored key back

    std::string autosaves;
    for (int i = 0; i < 100; ++i)
        autosaves += request(i, "settings_save", settings_with_key(""));
    const int count = rounds(sized(40, 10));
    for (int check = 1; check <= count; ++check) {
        SCOPED_TRACE("check " + std::to_string(check));
        const std::string key = "key-" + std::to_string(check);
        auto runs =
            run_together({autosaves, request("k", "settings_save", settings_with_key(key))});
        for (const auto& run : runs)
            ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
        ASSERT_NE(runs[1].answer("k"), nullptr);
        ASSERT_TRUE(runs[1].answer("k")->contains("ok")) << runs[1].answer("k")->dump();
        ASSERT_EQ(stored_key(home), key);
    }
}

} // namespace
} // namespace nivora::test
