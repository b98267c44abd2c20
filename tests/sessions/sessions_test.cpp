// Sessions and their trash, called by name through the real router on a fresh data folder.

#include "platform/clock.hpp"
#include "sessions/fixture.hpp"

#include <atomic>

namespace nivora::sessions {
namespace {

// The value is not reset between tests, they only push it forward, so expectations are written
// relative to g_now and not as fixed times.
std::atomic<std::int64_t> g_now{1'700'000'000'000};
// The clock hook is given a plain function, which cannot capture anything, so the time it returns
// has to live in a global.
std::int64_t pinned_clock()
{
    return g_now.load();
}

class Sessions : public ::testing::Test {
protected:
    // app is a member and so already built when the clock is pinned. TearDown must undo this, as
    // the hook is global to the process and would otherwise still answer with g_now in later
    // tests.
    void SetUp() override { platform::set_clock(pinned_clock); }
    void TearDown() override { platform::set_clock(nullptr); }

    // Creates through the command, not by SQL, so both timestamps come from the pinned clock. If
    // the answer had no id the result would be an empty string, and the failure would show up in
    // the caller.
    std::string create(const std::string& title, const std::string& mode = "teach")
    {
        auto session =
            app.ok("session_create",
                   {{"title", title}, {"goal", "g"}, {"mode", mode}, {"docId", nullptr}});
        return session.value("id", "");
    }
    // Returns the ids in the order of the answer, unsorted, because the tests below check that
    // order.
    std::vector<std::string> listed()
    {
        std::vector<std::string> ids;
        for (const auto& session : app.ok("sessions_list"))
            ids.push_back(session["id"]);
        return ids;
    }

    nivora::test::TestApp app;
    test::Probe probe{app.home().db_path()};
};

TEST_F(Sessions, CreateAnswersTheNewRecordAndPicksThePhaseByMode)
{
    struct Case {
        const char* mode;
        const char* phase;
    };
    // The mode is compared exactly: "practice" alone starts in the practice phase, while an empty
    // mode and "Practice" with a capital start in "probe". Neither is refused, and the mode is
    // stored as given.
    const Case cases[] = {
        {"practice", "practice"}, {"teach", "probe"}, {"", "probe"}, {"Practice", "probe"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const Json session =
            app.ok("session_create",
                   {{"title", " T "}, {"goal", ""}, {"mode", c.mode}, {"docId", "doc-1"}});
        const std::string id = session["id"];
        EXPECT_EQ(id.size(), 36u);
        // The full record is compared, so a field added to the answer must be added here. The
        // title keeps its blanks, unlike a subject, which is trimmed. Both times equal g_now
        // because the clock stands still during the loop.
        EXPECT_EQ(session, (Json{{"id", id},
                                 {"title", " T "},
                                 {"goal", ""},
                                 {"mode", c.mode},
                                 {"phase", c.phase},
                                 {"plan", nullptr},
                                 {"created_at", g_now.load()},
                                 {"updated_at", g_now.load()},
                                 {"message_count", 0},
                                 {"doc_id", "doc-1"},
                                 {"subject", nullptr}}));
        EXPECT_EQ(app.ok("session_get", {{"id", id}})["session"], session);
    }
}

TEST_F(Sessions, ArgumentErrorsChangeNothing)
{
    // The session exists before the bad calls so that a partly applied patch or subject would be
    // visible in the list.
    const std::string id = create("A");
    struct Case {
        const char* name;
        const char* command;
        Json args;
        const char* error;
    };
    // The texts are compared whole, so their wording is part of the contract with the page. An
    // error inside a patch names the argument `patch`, not the member: a numeric title is reported
    // as a bad `patch`.
    const Case cases[] = {
        {"title missing",
         "session_create",
         {{"goal", "g"}, {"mode", "teach"}},
         "invalid args `title` for command `session_create`: command session_create missing "
         "required key title"},
        {"docId number",
         "session_create",
         {{"title", "t"}, {"goal", "g"}, {"mode", "teach"}, {"docId", 3}},
         "invalid args `docId` for command `session_create`: invalid type: integer `3`, "
         "expected a string"},
        {"numeric title in patch",
         "session_update",
         {{"id", id}, {"patch", {{"title", 3}}}},
         "invalid args `patch` for command `session_update`: invalid type: integer `3`, "
         "expected a string"},
        {"patch not a record",
         "session_update",
         {{"id", id}, {"patch", "x"}},
         "invalid args `patch` for command `session_update`: invalid type: string \"x\", "
         "expected struct SessionPatch"},
        {"object subject",
         "session_set_subject",
         {{"id", id}, {"subject", Json::object()}},
         "invalid args `subject` for command `session_set_subject`: invalid type: map, "
         "expected a string"},
        {"id missing", "session_get", Json::object(),
         "invalid args `id` for command `session_get`: command session_get missing required "
         "key id"},
    };
    const Json before = app.ok("sessions_list");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app.err(c.command, c.args), c.error);
        // Checked after each case and not once at the end, so the trace names the call that
        // changed something.
        EXPECT_EQ(app.ok("sessions_list"), before);
    }
    // Here the arguments are well formed and the record is what is lacking, so the error carries
    // no "invalid args" prefix.
    EXPECT_EQ(app.err("session_get", {{"id", "nope"}}), "session not found");
}

TEST_F(Sessions, PatchKeepsWhatItDoesNotNameAndAlwaysMovesUpdatedAt)
{
    struct Case {
        const char* name;
        Json patch;
        const char* title;
        const char* phase;
        std::optional<std::string> plan;
    };
    // The plan is stored as compact JSON text with its keys in alphabetical order: nodes is given
    // before goal, yet the column holds goal first. A member the patch does not know is ignored
    // and not reported.
    const Case cases[] = {
        {"empty", Json::object(), "A", "probe", std::nullopt},
        {"plan null", {{"plan", nullptr}}, "A", "probe", std::nullopt},
        {"phase", {{"phase", "teach"}}, "A", "teach", std::nullopt},
        {"title and plan",
         {{"title", "B"}, {"plan", {{"nodes", Json::array()}, {"goal", "x"}}}},
         "B",
         "probe",
         R"({"goal":"x","nodes":[]})"},
        {"unknown member ignored", {{"other", 1}}, "A", "probe", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = create("A");
        // The clock moves between creating and patching; without this step updated_at would equal
        // g_now even if the patch never wrote it. The empty patch has to write it as well.
        g_now += 1000;
        EXPECT_EQ(app.ok("session_update", {{"id", id}, {"patch", c.patch}}), nullptr);
        // Read from the table and not through session_get, since the stored text of the plan is
        // what is compared.
        const auto row =
            probe.all<std::string, std::string, std::optional<std::string>, std::int64_t>(
                "SELECT title, phase, plan, updated_at FROM sessions WHERE id = ?1", id);
        ASSERT_EQ(row.size(), 1u);
        EXPECT_EQ(std::get<0>(row[0]), c.title);
        EXPECT_EQ(std::get<1>(row[0]), c.phase);
        EXPECT_EQ(std::get<2>(row[0]), c.plan);
        EXPECT_EQ(std::get<3>(row[0]), g_now.load());
    }
    // Unlike session_get, an update of an unknown id answers null and no error.
    EXPECT_EQ(app.ok("session_update", {{"id", "unknown"}, {"patch", Json::object()}}), nullptr);
}

TEST_F(Sessions, StoredPlanReadsBackAndTextThatIsNotJsonReadsAsNull)
{
    const std::string id = create("A");
    // The braces around 2 and 3 make a JSON array, because their first element is not a string;
    // the outer pairs become an object.
    app.ok("session_update", {{"id", id}, {"patch", {{"plan", {{"b", 1}, {"a", {2, 3}}}}}}});
    EXPECT_EQ(app.ok("session_get", {{"id", id}})["session"]["plan"],
              (Json{{"a", {2, 3}}, {"b", 1}}));
    // The command stores well-formed JSON, so broken text has to be planted by SQL. Reading it
    // must cost the plan alone: the session and the whole list still answer.
    probe.exec("UPDATE sessions SET plan = '{not json' WHERE id = '" + id + "'");
    EXPECT_EQ(app.ok("session_get", {{"id", id}})["session"]["plan"], nullptr);
    EXPECT_EQ(app.ok("sessions_list")[0]["plan"], nullptr);
}

TEST_F(Sessions, SubjectIsTrimmedAndBlankBecomesNullWithoutMovingTheSession)
{
    const std::string older = create("older");
    g_now += 10;
    const std::string newer = create("newer");
    struct Case {
        const char* name;
        Json subject;
        std::optional<std::string> stored;
    };
    // The order of the cases matters: the first one stores a subject, so the second shows that
    // blanks clear an existing value. Its two characters are a no-break and an ideographic space,
    // which a trim that knows just ASCII would keep.
    const Case cases[] = {
        {"padded", "  Cálculo I  ", "Cálculo I"},
        {"unicode blanks only", "\u00A0\u3000", std::nullopt},
        {"null", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Time passes before each call, so if setting a subject touched updated_at, the older
        // session would jump to the front of the list.
        g_now += 10;
        EXPECT_EQ(app.ok("session_set_subject", {{"id", older}, {"subject", c.subject}}), nullptr);
        // The outer optional tells whether a row was found, the inner one whether its column is
        // NULL. Comparing with a filled outer optional therefore also requires the row to exist.
        EXPECT_EQ(probe.one<std::optional<std::string>>(
                      "SELECT subject FROM sessions WHERE id = ?1", older),
                  std::optional<std::optional<std::string>>(c.stored));
        EXPECT_EQ(listed(), (std::vector<std::string>{newer, older}));
    }
}

TEST_F(Sessions, ListShowsLiveSessionsNewestFirstAndCountsHiddenMessages)
{
    const std::string a = create("a");
    const std::string b = create("b"); // same millisecond: creation order breaks the tie
    g_now += 10;
    const std::string c = create("c");
    // The message moves a to the time of c. The two now tie, and a comes first because it was
    // created first; b keeps its earlier time and ends last. Hidden messages count as well, hence
    // the 1 below.
    app.ok("message_add", {{"sessionId", a}, {"role", "user"}, {"body", {{"hidden", true}}}});
    EXPECT_EQ(listed(), (std::vector<std::string>{a, c, b}));
    EXPECT_EQ(app.ok("sessions_list")[0]["message_count"], 1);

    app.ok("session_trash", {{"id", c}});
    EXPECT_EQ(listed(), (std::vector<std::string>{a, b}));
    // The trash hides a session from the list, but it can still be opened by id, and the answer
    // does not reveal that it was trashed.
    EXPECT_EQ(app.ok("session_get", {{"id", c}})["session"]["id"], c);
    EXPECT_FALSE(app.ok("session_get", {{"id", c}})["session"].contains("deleted_at"));
}

TEST_F(Sessions, RestoreBringsASessionBackToItsOldPlace)
{
    const std::string a = create("a");
    g_now += 10;
    const std::string b = create("b");
    g_now += 10;
    // The clock is already 10 past b's creation. Were trashing or restoring to write updated_at,
    // the column would hold g_now and not g_now - 10.
    EXPECT_EQ(app.ok("session_trash", {{"id", b}}), nullptr);
    EXPECT_EQ(app.ok("session_restore", {{"id", b}}), nullptr);
    EXPECT_EQ(app.ok("session_restore", {{"id", a}}), nullptr); // live: nothing changes
    EXPECT_EQ(listed(), (std::vector<std::string>{b, a}));
    EXPECT_EQ(probe.count("SELECT updated_at FROM sessions WHERE id = ?1", b), g_now - 10);
    // Unknown ids are answered with null by all three commands, so repeating a delete is no error.
    for (const char* command : {"session_trash", "session_restore", "session_delete"})
        EXPECT_EQ(app.ok(command, {{"id", "unknown"}}), nullptr) << command;
}

// Live S1, trashed S2, live S3; N1 taught by S1 only, N2 by S1 and S2, N4 by S3;
// edges N1->N2 and N4->N1; reviews for all nodes, review_log for N1.
class SessionDelete : public Sessions {
protected:
    // This override replaces the base version, so it must call it or the clock is not pinned.
    // TearDown is inherited.
    void SetUp() override
    {
        Sessions::SetUp();
        probe.session("S1", "one", 3);
        probe.session("S2", "two", 2, "meta", 5);
        probe.session("S3", "three", 1);
        probe.node("N1", "n1", "s", 1, "S1");
        probe.node("N2", "n2", "s", 1, "S1");
        // probe.node has already tied N2 to S1; this second row is what keeps N2 alive when S1
        // goes.
        probe.exec("INSERT INTO node_sessions VALUES ('N2', 'S2')");
        probe.node("N4", "n4", "s", 1, "S3");
        // The reviews are made by selecting from nodes, so this must run after all nodes are in.
        probe.exec("INSERT INTO edges VALUES ('N1', 'N2'), ('N4', 'N1');"
                   "INSERT INTO reviews(node_id, stability, difficulty, due, last_review) "
                   "SELECT id, 1, 5, 0, 0 FROM nodes;"
                   "INSERT INTO review_log(node_id, rating, at) VALUES ('N1', 3, 1)");
        probe.message("M1", "S1", "primeira mensagem");
        probe.message("M2", "S2", "segunda mensagem");
    }

    // Puts seven tables into one line, each field closed by a bar and "-" standing for no rows.
    // The inner ORDER BY gives group_concat a stable order; review_log does without because it
    // holds one row.
    std::string snapshot()
    {
        std::string out;
        for (const char* sql :
             {"SELECT group_concat(id) FROM (SELECT id FROM sessions ORDER BY id)",
              "SELECT group_concat(id) FROM (SELECT id FROM nodes ORDER BY id)",
              "SELECT group_concat(src || dst) FROM (SELECT * FROM edges ORDER BY src)",
              "SELECT group_concat(node_id) FROM (SELECT node_id FROM reviews ORDER BY node_id)",
              "SELECT group_concat(node_id) FROM review_log",
              "SELECT group_concat(id) FROM (SELECT id FROM messages ORDER BY id)",
              "SELECT group_concat(msg_id) FROM (SELECT msg_id FROM msg_fts ORDER BY msg_id)"}) {
            // The first value_or covers a query without a row, the second a NULL, which is what
            // group_concat returns over no rows.
            out += probe.one<std::optional<std::string>>(sql).value_or(std::nullopt).value_or("-");
            out += '|';
        }
        return out;
    }
};

TEST_F(SessionDelete, TakesTheSessionItsOrphansAndItsIndexRows)
{
    EXPECT_EQ(app.ok("session_delete", {{"id", "S1"}}), nullptr);
    // N1 was taught by S1 alone and goes with its review and both edges, as each edge touches it.
    // N2 stays because of S2, even though S2 is in the trash. The review_log row of N1 is kept on
    // purpose of this expectation, and M1 leaves both the messages and the index.
    EXPECT_EQ(snapshot(), "S2,S3|N2,N4|-|N2,N4|N1|M2|M2|");
}

TEST_F(SessionDelete, AFailingStepRollsEverythingBack)
{
    // Deleting S1 has to remove the edges of N1, which fires this trigger in the middle of the
    // work. Sessions, nodes, messages and index must then all be as before.
    probe.exec("CREATE TRIGGER fail BEFORE DELETE ON edges BEGIN SELECT RAISE(ABORT, 'x'); END");
    const std::string before = snapshot();
    EXPECT_EQ(app.err("session_delete", {{"id", "S1"}}), "x");
    EXPECT_EQ(snapshot(), before);
    probe.exec("DROP TRIGGER fail");
    EXPECT_EQ(app.ok("session_delete", {{"id", "S1"}}), nullptr); // the connection still works
}

TEST_F(SessionDelete, UnknownIdStillSweepsOrphansAndStaleRows)
{
    // N9 is inserted by hand because probe.node would tie it to a session. It and the index row
    // "gone" have no owner, so both must disappear although no session matches the id.
    probe.exec("INSERT INTO nodes(id, label, statement, created_at) VALUES ('N9', 'x', 'y', 1);"
               "INSERT INTO msg_fts(text, msg_id) VALUES ('velha', 'gone')");
    EXPECT_EQ(app.ok("session_delete", {{"id", "unknown"}}), nullptr);
    EXPECT_EQ(snapshot(), "S1,S2,S3|N1,N2,N4|N1N2,N4N1|N1,N2,N4|N1|M1,M2|M1,M2|");
}

} // namespace
} // namespace nivora::sessions
