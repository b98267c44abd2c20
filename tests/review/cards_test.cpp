/*
 * Drives the card commands of the app and checks both the JSON they return and the rows they leave
 * in the database. Each test starts with session s1 and card a, created while the clock stands at
 * T0; some then move the clock, others overwrite the stored scheduling state directly. Grading
 * reads the stored state and the current time, writes the new state and adds a log row, so the
 * order of planting, reading and grading matters. One test compares the scheduler with a separate
 * copy of its formulas on random states.
 */
#include "review/fixture.hpp"
#include "review/fsrs.hpp"

#include <random>

namespace nivora::review {
namespace {

constexpr std::int64_t DAY = DAY_MS;

class Cards : public ReviewFixture {
protected:
    // The base constructor has already pinned the clock, so card a gets T0 as its creation time
    // and last review.
    Cards()
    {
        plant_session("s1", 10);
        add("a", "s1");
    }
    // Goes through the real command, so the review row is created by the program itself. Calling
    // it again with the same id links the existing node to another session. The ASSERT leaves only
    // this helper, not the calling test.
    void add(const std::string& id, const std::string& session)
    {
        auto r = app.call("graph_upsert",
                          {{"sessionId", session},
                           {"nodes", {{{"id", id}, {"label", "L" + id}, {"statement", "S" + id}}}},
                           {"edges", Json::array()}});
        ASSERT_TRUE(r) << r.error().message;
    }
    // Rewrites the schedule of an existing card and leaves reps and lapses alone. An UPDATE that
    // matches no row still succeeds, so the card must have been added first.
    void plant_state(const std::string& id, double s, double d, std::int64_t last, std::int64_t due)
    {
        auto done = db().execute("UPDATE reviews SET stability = ?2, difficulty = ?3, "
                                 "last_review = ?4, due = ?5 WHERE node_id = ?1",
                                 id, s, d, last, due);
        ASSERT_TRUE(done) << done.error().message;
    }
};

TEST_F(Cards, ACardAtItsCreationAndThreeDaysLater)
{
    // The whole text is compared, which fixes key names, key order and number format. The due time
    // is T0 plus 3 days (259'200'000 ms), in line with the interval of 3 for rating 3.
    Json card = app.ok("review_card", {{"nodeId", "a"}});
    EXPECT_EQ(card.dump(),
              R"({"due":1700259200000,"intervals":[1.0,3.0,3.0,3.0],"lapses":0,"last_review":)"
              R"(1700000000000,"node":{"created_at":1700000000000,"id":"a","label":"La",)"
              R"("session_id":"s1","statement":"Sa"},"premises":[],"recall":1.0,"reps":0})");

    set_now(T0 + 3 * DAY);
    card = app.ok("review_card", {{"nodeId", "a"}});
    EXPECT_NEAR(card["recall"].get<double>(), 0.904698, 1e-6);
    EXPECT_EQ(card["intervals"], Json::array({1.0, 5.0, 11.0, 26.0}));
    // An unknown card is answered with null here, whereas grading one is an error.
    EXPECT_EQ(app.ok("review_card", {{"nodeId", "ghost"}}), Json(nullptr));
}

TEST_F(Cards, GradesWriteTheStateAndOneLogRowEach)
{
    // Three days after creation, rating 3 lifts the stability to 10.7389, which rounds to 11 days.
    // The due time counts from the moment of grading, not from the old due time.
    set_now(T0 + 3 * DAY);
    const Json due = app.ok("review_grade", {{"nodeId", "a"}, {"rating", 3}});
    EXPECT_EQ(due, T0 + 3 * DAY + 11 * DAY);
    auto state =
        db().query_one<double, double, std::int64_t, std::int64_t, std::int64_t, std::int64_t>(
            "SELECT stability, difficulty, due, last_review, "
            "reps, lapses FROM reviews WHERE node_id = 'a'");
    ASSERT_TRUE(state);
    auto [s, d, stored_due, last, reps, lapses] = *state;
    EXPECT_NEAR(s, 10.7389, 1e-4);
    EXPECT_NEAR(d, 5.2730, 1e-4);
    EXPECT_EQ(stored_due, due.get<std::int64_t>());
    EXPECT_EQ(last, T0 + 3 * DAY);
    EXPECT_EQ(reps, 1);
    EXPECT_EQ(lapses, 0);

    // Rating 1 adds both a repetition and a lapse. Packing the two as reps * 10 + lapses lets one
    // query check them: 2 and 1 give 21.
    app.ok("review_grade", {{"nodeId", "a"}, {"rating", 1}});
    EXPECT_EQ(count("SELECT reps * 10 + lapses FROM reviews WHERE node_id = 'a'"), 21);
    EXPECT_EQ(count("SELECT COUNT(*) FROM review_log WHERE node_id = 'a'"), 2);
}

TEST_F(Cards, BadGradesAreRefusedAndWriteNothing)
{
    // Two layers refuse a rating. 0 and 5 decode as arguments and fail the range check; 256, -1, a
    // fraction and a string are already refused while the arguments are read, with a different
    // message.
    for (int rating : {0, 5})
        EXPECT_EQ(app.err("review_grade", {{"nodeId", "a"}, {"rating", rating}}),
                  "rating must be 1 to 4");
    for (const Json& rating : {Json(256), Json(-1), Json(1.5), Json("3")})
        EXPECT_EQ(app.err("review_grade", {{"nodeId", "a"}, {"rating", rating}})
                      .rfind("invalid args `rating` for command `review_grade`", 0),
                  0u)
            << rating.dump();
    EXPECT_EQ(app.err("review_grade", {{"nodeId", "ghost"}, {"rating", 3}}),
              "Query returned no rows");
    // Checked after all the refusals, so a partial write by any one of them would show up here.
    EXPECT_EQ(count("SELECT COUNT(*) FROM review_log"), 0);
    EXPECT_EQ(count("SELECT reps FROM reviews WHERE node_id = 'a'"), 0);
}

// A second, independent reading of the model's formulas.
struct Expected {
    double s;
    double d;
    std::int64_t interval;
};
Expected reference(double s, double d, double t, int g)
{
    // Chance of recall after t days. It is 1 at t = 0 and falls more slowly the larger s is.
    const double r = std::pow(1 + 19.0 / 81.0 * t / s, -0.5);
    double next;
    // Rating 1 is a lapse and has its own formula. That formula can exceed the old stability when
    // s is small and much time has passed, so the result is capped at s.
    if (g == 1) {
        next = 1.9395 * std::pow(d, -0.11) * (std::pow(s + 1, 0.29605) - 1) *
               std::exp(2.2698 * (1 - r));
        if (next > s) next = s;
    } else {
        // At r = 1 the exponential term is 0 and s stays as it is, so grading at once gains
        // nothing. The last two factors scale only the growth: if rating 3 multiplies s = 3.173 by
        // 1 + 2.3845, rating 2 uses 1 + 2.3845 * 0.2315 and gives 4.9245.
        next = s * (1 + std::exp(1.54575) * (11 - d) * std::pow(s, -0.1192) *
                            (std::exp(1.01925 * (1 - r)) - 1) * (g == 2 ? 0.2315 : 1) *
                            (g == 4 ? 2.9898 : 1));
    }
    if (next < 0.1) next = 0.1;
    // The step shrinks as d nears 10, and a small share then pulls the result towards 3.2245. For
    // d = 5 and rating 3 the step is 0, leaving 4.977 + 0.0148 = 4.9918.
    double nd = 0.9954 * (d - 1.4604 * (g - 3) * (10 - d) / 9) + 0.0046 * 3.2245015893713678;
    nd = nd < 1 ? 1 : (nd > 10 ? 10 : nd);
    // std::round takes 2.5 to 3, while the scheduler takes an exact half down to 2.
    double days = std::round(next);
    if (days < 1) days = 1;
    if (days > 36500) days = 36500;
    return {next, nd, static_cast<std::int64_t>(days)};
}

TEST_F(Cards, GradesAndCardIntervalsMatchASecondReadingOnRandomStates)
{
    // The fixed seed makes runs repeatable with one standard library. The distributions are
    // implementation-defined, so another library may draw other states.
    std::mt19937_64 random(15);
    std::uniform_real_distribution<double> stability(0.1, 400), difficulty(1, 10);
    std::uniform_int_distribution<std::int64_t> elapsed(0, 500 * DAY);
    int checked = 0;
    for (int i = 0; i < 200; ++i) {
        const double s = stability(random), d = difficulty(random);
        const std::int64_t last = T0 - elapsed(random);
        // Cycles through ratings 1 to 4, 50 rounds each before skips.
        const int g = 1 + i % 4;
        const double t = static_cast<double>(T0 - last) / DAY;
        const Expected want = reference(s, d, t, g);
        // Off a .5 boundary only: the two readings may round a hair differently there.
        if (std::abs(want.s - std::floor(want.s) - 0.5) < 1e-4) continue;
        // Every round replants the state because the grade below overwrites it. The card is read
        // before grading, so its preview and the real grade start from the same state.
        plant_state("a", s, d, last, last + DAY);
        const Json card = app.ok("review_card", {{"nodeId", "a"}});
        EXPECT_EQ(card["intervals"][g - 1].get<double>(), static_cast<double>(want.interval));
        const Json due = app.ok("review_grade", {{"nodeId", "a"}, {"rating", g}});
        EXPECT_EQ(due, T0 + want.interval * DAY) << "s=" << s << " d=" << d << " t=" << t;
        auto stored = db().query_one<double, double>(
            "SELECT stability, difficulty FROM reviews WHERE node_id = 'a'");
        ASSERT_TRUE(stored);
        EXPECT_NEAR(std::get<0>(*stored), want.s, 1e-12 * want.s);
        EXPECT_NEAR(std::get<1>(*stored), want.d, 1e-12 * want.d);
        ++checked;
    }
    // Guards against the skip above quietly discarding most of the rounds.
    EXPECT_GT(checked, 150);
}

TEST_F(Cards, DueListsAndStatistics)
{
    add("b", "s1");
    add("c", "s1");
    plant_state("a", 3, 5, T0, 100);
    plant_state("b", 3, 5, T0, 200);
    plant_state("c", 3, 5, T0, 300);
    struct Case {
        const char* name;
        std::int64_t until;
        std::int64_t limit;
        std::size_t cards;
    };
    // The until bound is inclusive, and a limit below 1 is raised to 1 rather than returning
    // nothing or everything.
    const Case cases[] = {
        {"due equal to until is listed", 200, 50, 2},
        {"limit 0 gives one", 300, 0, 1},
        {"negative limit gives one", 300, -5, 1},
        {"early until", 99, 50, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app.ok("reviews_due", {{"until", c.until}, {"limit", c.limit}}).size(), c.cards)
            << c.name;
    Json listed = app.ok("reviews_due", {{"until", 300}, {"limit", 1000}});
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["node"]["id"], "a");
    EXPECT_EQ(listed[2]["node"]["id"], "c");

    // next_due is the earliest due time after until: with cards at 100, 200 and 300 and until at
    // 200, two are due and 300 comes next.
    EXPECT_EQ(app.ok("review_stats", {{"until", 200}, {"dayStart", 0}}),
              (Json{{"due", 2}, {"done_today", 0}, {"total", 3}, {"next_due", 300}}));
    EXPECT_EQ(app.ok("review_stats", {{"until", 50}, {"dayStart", 0}}),
              (Json{{"due", 0}, {"done_today", 0}, {"total", 3}, {"next_due", 100}}));

    // done_today comes from the log alone: the row at 500 is past dayStart 400 and counts although
    // its node does not exist, while the row at 10 is too early. With no cards left, next_due is
    // null.
    exec("INSERT INTO review_log(node_id, rating, at) VALUES ('deleted', 3, 500), ('x', 3, 10)");
    exec("DELETE FROM reviews; DELETE FROM nodes");
    EXPECT_EQ(app.ok("review_stats", {{"until", 200}, {"dayStart", 400}}),
              (Json{{"due", 0}, {"done_today", 1}, {"total", 0}, {"next_due", nullptr}}));
}

TEST_F(Cards, RecallMapAndPremises)
{
    for (int i = 0; i < 6; ++i)
        add("p" + std::to_string(i), "s1");
    Json edges = Json::array();
    for (int i = 0; i < 6; ++i)
        edges.push_back({{"src", "p" + std::to_string(i)}, {"dst", "a"}});
    // This edge names two nodes that do not exist yet. Adding b afterwards must not make ghost
    // show up as a premise.
    edges.push_back({{"src", "ghost"}, {"dst", "b"}});
    app.ok("graph_upsert", {{"sessionId", "s1"}, {"nodes", Json::array()}, {"edges", edges}});
    add("b", "s1");
    // Six premises point at a, but the card shows at most four.
    EXPECT_EQ(app.ok("review_card", {{"nodeId", "a"}})["premises"].size(), 4u);
    EXPECT_EQ(app.ok("review_card", {{"nodeId", "b"}})["premises"], Json::array());

    plant_state("a", 3.173, 5, T0 - 3 * DAY, T0);
    Json recall = app.ok("graph_recall");
    // Card a, its six premises and b make eight pairs of id and recall. Only a was last reviewed
    // before T0, so the others stand at exactly 1.
    EXPECT_EQ(recall.size(), 8u);
    for (const auto& pair : recall) {
        if (pair[0] == "a")
            EXPECT_NEAR(pair[1].get<double>(), 0.904698, 1e-6);
        else
            EXPECT_EQ(pair[1], 1.0);
    }
}

TEST_F(Cards, NodeDetailSessionsAndOrigin)
{
    plant_session("s2", 30);
    plant_session("gone", 40, true);
    add("a", "s2");
    add("a", "gone");
    add("only_trashed", "gone");
    exec("INSERT INTO messages(id, session_id, role, body, created_at) VALUES "
         "('m1', 's1', 'assistant', '{\"t\":\"zw-learned a\"}', 20), "
         "('m0', 's2', 'assistant', 'zw-learned banana', 10), " // substring match counts
         "('m-1', 'gone', 'assistant', 'zw-learned a', 1), "
         "('m-2', 's1', 'user', 'zw-learned a', 2)");
    // This session is the most recently updated and holds the earliest message, but card a was
    // never added to it, so it must appear neither in sessions nor as the origin.
    plant_session("other", 50);
    exec("INSERT INTO messages(id, session_id, role, body, created_at) VALUES "
         "('m-3', 'other', 'assistant', 'zw-learned a', 0)");

    Json detail = app.ok("node_detail", {{"id", "a"}});
    // The trashed session is left out and the rest come newest first: s2 at 30, then s1 at 10. The
    // origin is the earliest matching assistant message in those sessions, m0 at 10 rather than m1
    // at 20.
    ASSERT_EQ(detail["sessions"].size(), 2u);
    EXPECT_EQ(detail["sessions"][0], (Json{{"id", "s2"}, {"title", "T s2"}, {"goal", "G s2"}}));
    EXPECT_EQ(detail["sessions"][1]["id"], "s1");
    EXPECT_EQ(detail["origin"], Json::array({"s2", "m0"}));
    EXPECT_EQ(detail["card"]["node"]["id"], "a");

    // A card whose only session is trashed still exists; it just has no sessions and no origin.
    Json trashed = app.ok("node_detail", {{"id", "only_trashed"}});
    EXPECT_TRUE(trashed["card"].is_object());
    EXPECT_EQ(trashed["sessions"], Json::array());
    EXPECT_EQ(trashed["origin"], Json(nullptr));

    EXPECT_EQ(app.ok("node_detail", {{"id", "ghost"}}),
              (Json{{"card", nullptr}, {"sessions", Json::array()}, {"origin", nullptr}}));
}

} // namespace
} // namespace nivora::review
