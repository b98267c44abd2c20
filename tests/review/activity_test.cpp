/*
 * Checks how stored reviews and messages turn into per-day counts and streaks. The first two tests
 * call the date parser and the streak counter directly with tables of ordinary and extreme values.
 * The fixture tests plant rows in review_log and messages through the second connection, then send
 * the activity command to the app and compare the JSON it returns. Rows therefore have to be
 * planted before the command runs. The last test derives the same days with its own SQL and
 * compares the two answers under several time zone offsets.
 */
#include "review/activity.hpp"
#include "review/fixture.hpp"

#include <vector>

namespace nivora::review {
namespace {

TEST(ParseDay, CivilDatesAndHostileText)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> day;
    };
    // Days count from 1970-01-01 as 0. A month or day slightly out of range carries over:
    // 2024-02-30 is 1 February (19'754) plus 29 days, or 19'783, the same as 1 March, and month 13
    // lands on the next 1 January. A leading plus and text after the day are accepted. A missing
    // or empty field, a letter inside the month or a number too large to work with gives nullopt.
    const Case cases[] = {
        {"1970-01-01", 0},
        {"2024-03-01", 19'783},
        {"2024-02-30", 19'783},
        {"2024-13-01", 20'089},
        {"+2024-03-01", 19'783},
        {"2024-03-01-xyz", 19'783},
        {"0000-03-01", -719'468},
        {"0000-01-15", -719'514}, // shifts to year -1 with floor division
        {"2024-03", std::nullopt},
        {"hoje", std::nullopt},
        {"", std::nullopt},
        {"2024--01", std::nullopt},
        {"-2024-01-01", std::nullopt},
        {"2024-1a-01", std::nullopt},
        {"9000000000000000000-01-01", std::nullopt},
        {"2024-9223372036854775807-01", std::nullopt},
        {"2024-01-9223372036854775807", std::nullopt},
        {"99999999999999999999-01-01", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_day(c.text), c.day) << c.text;
}

TEST(Streaks, CountBackFromTodayOrYesterday)
{
    struct Case {
        const char* name;
        std::vector<std::int64_t> days;
        std::int64_t today;
        Streaks want;
    };
    // The wanted values read streak, best, today. With days 8, 9 and 10, a today of 11 still gives
    // 3 because the run ended yesterday, while 12 gives 0 and leaves best at 3. In the last row
    // today - 1 would overflow, which is undefined for signed integers.
    const Case cases[] = {
        {"three days ending today", {8, 9, 10}, 10, {3, 3, true}},
        {"ending yesterday", {8, 9, 10}, 11, {3, 3, false}},
        {"ending the day before yesterday", {8, 9, 10}, 12, {0, 3, false}},
        {"a gap", {1, 2, 3, 5, 6}, 6, {2, 3, true}},
        {"a future day is skipped", {8, 9, 10, 40}, 10, {2, 3, false}},
        {"bad today", {8, 9, 10}, 0, {0, 3, false}},
        {"nothing", {}, 10, {0, 0, false}},
        {"hostile today", {8}, std::numeric_limits<std::int64_t>::min(), {0, 1, false}},
    };
    for (const auto& c : cases) {
        const Streaks got = streaks_of(c.days, c.today);
        EXPECT_EQ(got.streak, c.want.streak) << c.name;
        EXPECT_EQ(got.best, c.want.best) << c.name;
        EXPECT_EQ(got.today, c.want.today) << c.name;
    }
}

class Activity : public ReviewFixture {
protected:
    static constexpr std::int64_t HOUR = 3'600'000;
    // 2024-03-10 00:00 UTC
    static constexpr std::int64_t MAR10 = 1'710'028'800'000;

    // The offset is in minutes and is subtracted from UTC to get local time, so 180 means UTC-3
    // and a negative value lies east of UTC.
    Json report(std::int64_t offset, const std::string& today, const std::string& since)
    {
        return app.ok("activity", {{"offsetMin", offset}, {"today", today}, {"since", since}});
    }
};

TEST_F(Activity, GroupsByLocalDayAndCountsOnlyVisibleLearnerMessages)
{
    // No node is planted for either log row, yet both are expected in the counts: a review still
    // counts once its card is gone.
    plant_session("s", 1);
    const auto at = [](std::int64_t ms) { return std::to_string(ms); };
    // 01:30 local at UTC-3 is 04:30 UTC; 02:00 UTC is still the day before locally.
    exec("INSERT INTO review_log(node_id, rating, at) VALUES ('deleted', 3, " +
         at(MAR10 + 4 * HOUR + HOUR / 2) + "), ('x', 3, " + at(MAR10 + 2 * HOUR) + ")");
    // Only m1, m4 and m6 should count. A hidden value of true or 1.0 hides a message, but the
    // string "true" does not, and a body that is not JSON counts as visible. m5 is left out by its
    // role.
    exec("INSERT INTO messages(id, session_id, role, body, created_at) VALUES "
         "('m1', 's', 'user', '{\"text\":\"oi\"}', " +
         at(MAR10 + 12 * HOUR) +
         "), "
         "('m2', 's', 'user', '{\"hidden\":true}', " +
         at(MAR10 + 12 * HOUR) +
         "), "
         "('m3', 's', 'user', '{\"hidden\":1.0}', " +
         at(MAR10 + 12 * HOUR) +
         "), "
         "('m4', 's', 'user', '{\"hidden\":\"true\"}', " +
         at(MAR10 + 12 * HOUR) +
         "), "
         "('m5', 's', 'assistant', '{}', " +
         at(MAR10 + 12 * HOUR) +
         "), "
         "('m6', 's', 'user', 'not json {', " +
         at(MAR10 + 12 * HOUR) + ")");
    Json got = report(180, "2024-03-10", "2024-01-01");
    EXPECT_EQ(got["days"], Json::parse(R"([{"day":"2024-03-09","messages":0,"reviews":1},
                              {"day":"2024-03-10","messages":3,"reviews":1}])"));
    EXPECT_EQ(got["streak"], 2);
    EXPECT_EQ(got["best"], 2);
    EXPECT_EQ(got["today"], true);

    // The since date trims the listed days but not the streak, which still finds the run of 9 and
    // 10 March ending yesterday.
    Json late = report(180, "2024-03-11", "2024-04-01");
    EXPECT_EQ(late["days"], Json::array());
    EXPECT_EQ(late["streak"], 2);
    EXPECT_EQ(late["today"], false);

    // An unusable today gives no streak but does not fail the command. At offset 0 both reviews
    // and the messages fall on 10 March UTC, hence a single day.
    Json hostile = report(0, "9000000000000000000-01-01", "");
    EXPECT_EQ(hostile["streak"], 0);
    EXPECT_EQ(hostile["today"], false);
    EXPECT_EQ(hostile["days"].size(), 1u);
}

TEST_F(Activity, HugeOffsetsAndBadArgumentsDoNotFail)
{
    exec("INSERT INTO review_log(node_id, rating, at) VALUES ('x', 3, 0)");
    Json far = report(std::numeric_limits<std::int64_t>::max(), "2024-03-10", "");
    EXPECT_EQ(far["days"], Json::array()) << far.dump();
    // With a start position of 0, rfind can match only at the beginning, so a result of 0 means
    // the error starts with this text.
    EXPECT_EQ(app.err("activity", {{"offsetMin", "3"}, {"today", "x"}, {"since", "x"}})
                  .rfind("invalid args `offsetMin` for command `activity`", 0),
              0u);
}

// The days come from the learner-days index and per-day counting in the program; this is the
// single statement they replaced, which the answer must match row for row.
TEST_F(Activity, DaysMatchTheGroupedStatement)
{
    plant_session("s", 1);
    // Three of these ten bodies are hidden: true, 1 and 1.0. The other seven count for the user
    // role, including null, the array and the nested key, since only a top-level hidden is looked
    // at.
    const char* bodies[] = {
        R"({"text":"oi"})",     R"({"hidden":true})",    R"({"hidden":false})", R"({"hidden":1})",
        R"({"hidden":"true"})", R"({"hidden":null})",    "not json {",          R"([1,2])",
        R"({"hidden":1.0})",    R"({"a":{"hidden":1}})",
    };
    // Times around midnight, before 1970, out of order, and past year 9999 (no day at all).
    const std::int64_t times[] = {MAR10 - 1,           MAR10,
                                  MAR10 + 23 * HOUR,   -HOUR,
                                  -86'400'000,         MAR10 - 40 * HOUR,
                                  253'402'300'800'000, MAR10 + 1'000,
                                  -62'135'596'800'001};
    int n = 0;
    for (const auto time : times) {
        for (const char* body : bodies) {
            for (const char* role : {"user", "assistant"}) {
                ++n;
                // Adding n makes the id unique and moves each message on by some milliseconds, so
                // the times inside one group differ.
                auto added = db().execute("INSERT INTO messages(id, session_id, role, body, "
                                          "created_at) VALUES (?1, 's', ?2, ?3, ?4)",
                                          "m" + std::to_string(n), role, body, time + n);
                ASSERT_TRUE(added) << added.error().message;
            }
        }
        auto logged = db().execute(
            "INSERT INTO review_log(node_id, rating, at) VALUES ('x', 3, ?1), ('y', 1, ?2)", time,
            time + 7 * HOUR);
        ASSERT_TRUE(logged) << logged.error().message;
    }
    // The offsets cover zones on both sides of UTC, a single minute, and about 190 years, which
    // pulls the times past year 9999 back into range.
    for (const std::int64_t offset : {0, 180, -330, 720, -1, 100'000'000}) {
        SCOPED_TRACE(offset);
        Json want = Json::array();
        // json_extract raises an error on malformed JSON, so json_valid has to guard it. IS NOT 1
        // keeps the rows where the value is NULL; a plain <> would drop them.
        auto read = db().query_each<std::optional<std::string>, std::int64_t, std::int64_t>(
            "SELECT day, SUM(r), SUM(m) FROM (SELECT date(at / 1000 - ?1 * 60, 'unixepoch') AS "
            "day, 1 AS r, 0 AS m FROM review_log UNION ALL SELECT date(created_at / 1000 - ?1 * "
            "60, 'unixepoch'), 0, 1 FROM messages WHERE role = 'user' AND (CASE WHEN "
            "json_valid(body) THEN json_extract(body, '$.hidden') END) IS NOT 1) GROUP BY day "
            "ORDER BY day",
            [&want](std::optional<std::string> day, std::int64_t reviews, std::int64_t messages) {
                // SQLite's date() gives NULL outside the years it supports, and those rows form a
                // group of their own that belongs to no day.
                if (day)
                    want.push_back(
                        Json{{"day", *day}, {"reviews", reviews}, {"messages", messages}});
            },
            offset);
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(report(offset, "2024-03-10", "")["days"], want);
    }
    // Equal answers cannot show that the index exists, so its presence is checked separately.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'messages_learner_days'"), 1);
}

} // namespace
} // namespace nivora::review
