/*
 * Runs the usage commands through a test app and checks what they return as well as what lands in
 * the usage table. Calls recorded with usage_add are priced by model and stored with their cache
 * counts folded into input; usage_summary and usage_stats then add up those rows. Some tests open
 * a second connection to the app's own database file, either to read the stored row or to plant
 * rows and a cutoff the commands would not produce by themselves.
 */
#include "db/connection.hpp"
#include "db/kv.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace nivora::llm {
namespace {

class Usage : public ::testing::Test {
protected:
    // Opens the database file that the app uses, so SQL here and commands sent to the app see the
    // same rows. A failed open is reported with its message before value() is called on the
    // result.
    db::Connection connection()
    {
        auto connection = db::Connection::open(app.home().db_path());
        EXPECT_TRUE(connection) << connection.error().message;
        return std::move(connection).value();
    }

    nivora::test::TestApp app;
};

TEST_F(Usage, PricesEachCallAndStoresTheSummedInput)
{
    // args is sent to usage_add as it stands, apart from the session id added in the loop; the
    // other fields are the expected price, saving and stored input.
    struct Case {
        const char* name;
        Json args;
        double cost;
        double saved;
        std::int64_t stored_input;
    };
    // Default prices: claude-sonnet-5-5 [3, 15], claude-haiku-5-5 [1, 5].
    const Case cases[] = {
        {"all four counts",
         {{"model", "claude-sonnet-5-5"},
          {"input", 1000},
          {"output", 500},
          {"cacheRead", 10000},
          {"cacheWrite", 2000}},
         0.021,
         0.0255,
         13000},
        {"only cache writes",
         {{"model", "claude-haiku-5-5"},
          {"input", 0},
          {"output", 0},
          {"cacheRead", 0},
          {"cacheWrite", 4000}},
         0.005,
         -0.001,
         4000},
        {"unknown model", {{"model", "gpt-x"}, {"input", 100}, {"output", 100}}, 0, 0, 100},
        {"absent and null cache keys",
         {{"model", "claude-haiku-5-5"}, {"input", 1000}, {"output", 1000}, {"cacheRead", nullptr}},
         0.006,
         0,
         1000},
    };
    auto db = connection();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json args = c.args;
        // A session id per case keeps session_cost equal to this one call and lets the query below
        // find exactly its row.
        args["sessionId"] = c.name;
        Json summary = app.ok("usage_add", args);
        EXPECT_NEAR(summary["session_cost"].get<double>(), c.cost, 1e-12);
        auto row = db.query_one<double, double, std::int64_t>(
            "SELECT cost, saved, input FROM usage WHERE session_id = ?1", std::string(c.name));
        ASSERT_TRUE(row) << row.error().message;
        auto [cost, saved, input] = *row;
        EXPECT_NEAR(cost, c.cost, 1e-12);
        EXPECT_NEAR(saved, c.saved, 1e-12);
        EXPECT_EQ(input, c.stored_input);
    }
}

TEST_F(Usage, SummaryCoversTheSessionAndEveryCall)
{
    EXPECT_EQ(app.ok("usage_summary", {{"sessionId", nullptr}}),
              (Json{{"session_cost", 0.0}, {"session_tokens", 0}, {"total_cost", 0.0}}));
    // A call with a null session counts towards total_cost but belongs to no session, so the
    // session figures stay at 0. One million input tokens at 1 per million give 1.0.
    const Json review = {
        {"sessionId", nullptr}, {"model", "claude-haiku-5-5"}, {"input", 1000000}, {"output", 0}};
    EXPECT_EQ(app.ok("usage_add", review),
              (Json{{"session_cost", 0.0}, {"session_tokens", 0}, {"total_cost", 1.0}}));
    const Json turn = {{"sessionId", "s1"},
                       {"model", "claude-haiku-5-5"},
                       {"input", 10},
                       {"output", 200000},
                       {"cacheRead", 5}};
    Json summary = app.ok("usage_add", turn);
    // Session tokens are input, cache reads and output together: 10 + 5 + 200000. The 0.5 in the
    // cost below is the five cache reads at a tenth of the input price.
    EXPECT_EQ(summary["session_tokens"], 200015);
    EXPECT_NEAR(summary["session_cost"].get<double>(), (10 + 0.5 + 1000000.0) / 1e6, 1e-12);
    EXPECT_NEAR(summary["total_cost"].get<double>(), 1.0 + (10 + 0.5 + 1000000.0) / 1e6, 1e-12);
    EXPECT_EQ(app.ok("usage_summary", {{"sessionId", "s1"}}), summary);
    EXPECT_EQ(app.ok("usage_summary", {{"sessionId", "gone"}})["session_tokens"], 0);
}

TEST_F(Usage, StatsCountSinceTheStoredStamp)
{
    auto db = connection();
    // The input column already contains the cache counts, so prompt is 100 + 7 + 3 = 110 over all
    // rows, not 143. The stamps 1, 5 and 20 let a cutoff of 12 keep just the last row.
    ASSERT_TRUE(db.execute("INSERT INTO usage(session_id, model, input, output, cache_read, "
                           "cache_write, cost, saved, created_at) VALUES "
                           "(NULL, 'm', 100, 1, 10, 20, 0.5, 0.25, 1), "
                           "(NULL, 'm', 7, 1, 1, 2, 0.5, 0.25, 5), "
                           "(NULL, 'm', 3, 1, 0, 0, 0.5, 0.25, 20)"));
    struct Case {
        const char* name;
        const char* stored; // nullptr: no entry
        Json since;
        std::int64_t prompt;
        std::int64_t calls;
    };
    // The stored text must be a whole number with at most one sign. Anything else reads as no
    // entry: since is null and all three rows count.
    const Case cases[] = {
        {"plus sign", "+12", 12, 3, 1},           {"minus sign", "-5", -5, 110, 3},
        {"not a number", "abc", nullptr, 110, 3}, {"leading blank", " 12", nullptr, 110, 3},
        {"fraction", "1.5", nullptr, 110, 3},     {"sign twice", "+-5", nullptr, 110, 3},
        {"no entry", nullptr, nullptr, 110, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case stored; the case without an entry depends on the key being
        // absent.
        ASSERT_TRUE(db.execute("DELETE FROM kv WHERE key = ?1", db::KV_USAGE_CACHE_SINCE));
        if (c.stored) {
            ASSERT_TRUE(db::kv_set(db, db::KV_USAGE_CACHE_SINCE, c.stored));
        }
        Json stats = app.ok("usage_stats");
        EXPECT_EQ(stats["since"], c.since);
        EXPECT_EQ(stats["prompt"], c.prompt);
        EXPECT_EQ(stats["calls"], c.calls);
        // Cost and saving ignore the cutoff: three rows of 0.5 and 0.25 give 1.5 and 0.75 even
        // when only one call is counted.
        EXPECT_DOUBLE_EQ(stats["total_cost"].get<double>(), 1.5);
        EXPECT_DOUBLE_EQ(stats["saved"].get<double>(), 0.75);
    }
}

TEST_F(Usage, EmptyTableGivesZeros)
{
    Json stats = app.ok("usage_stats");
    stats.erase("since"); // set by the migration that added the cache columns
    EXPECT_EQ(stats, (Json{{"total_cost", 0.0},
                           {"saved", 0.0},
                           {"prompt", 0},
                           {"cache_read", 0},
                           {"cache_write", 0},
                           {"calls", 0}}));
}

TEST_F(Usage, BadCountsAreRefusedAndWriteNothing)
{
    const auto max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        Json args;
        const char* error;
    };
    // In the first case input fits by itself and only the sum max + 1 overflows, so the check has
    // to cover the sum that would be stored.
    const Case cases[] = {
        {"input overflows with the cache counts",
         {{"model", "m"}, {"input", max}, {"output", 0}, {"cacheRead", 1}},
         "invalid args `input` for command `usage_add`: input + cacheRead + cacheWrite does not "
         "fit in a 64-bit integer"},
        {"model missing",
         {{"input", 1}, {"output", 1}},
         "invalid args `model` for command `usage_add`: command usage_add missing required key "
         "model"},
        {"output a string",
         {{"model", "m"}, {"input", 1}, {"output", "1"}},
         "invalid args `output` for command `usage_add`: invalid type: string \"1\", expected i64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app.err("usage_add", c.args), c.error);
    }
    auto db = connection();
    // Counted once after all cases, so a row left by any of the refused calls would show.
    EXPECT_EQ(db.query_one<std::int64_t>("SELECT COUNT(*) FROM usage").value(), 0);
}

} // namespace
} // namespace nivora::llm
