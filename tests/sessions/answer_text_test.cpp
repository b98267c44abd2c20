// Large answers are written straight from rows: each must be byte for byte the text of the tree
// the rows make, on stored plans and bodies of every kind.

#include "sessions/fixture.hpp"

#include <string>
#include <vector>

namespace nivora::sessions {
namespace {

// Stored JSON texts: as the program writes them, as older or outside writers may have left them,
// and damaged.
const std::vector<std::string> STORED_TEXTS = {
    R"({"steps":["derivada","regra da cadeia"],"done":false})",
    R"({"done":false,"steps":["derivada","regra da cadeia"]})",
    "{\"t\":\"ação — “aspas” 😀 \\\\ \\\" \\n \\u0001\"}",
    R"({ "b" : 1 , "a" : [ 2 ] })",
    R"({"a":1,"a":2})",
    R"({"n":[18446744073709551615,18446744073709551616,-9223372036854775809,-0,0.1,1e3,2.50]})",
    R"({"s":"\u00e7\/\ud83d\ude00\ud800"})",
    R"({"text":"cortado)",
    "null",
    "",
    "\"só um texto\"",
};

// Turns every outcome into a string, so a failed call or a reply of another kind shows up as a
// readable mismatch against the expected JSON instead of ending the test.
std::string text_of(const lib::Reply& reply)
{
    if (!reply) return "ERR: " + reply.error().message;
    if (auto* text = std::get_if<JsonText>(&*reply)) return text->text;
    return "not written as text";
}

// A missing text and one that does not parse both become null, as with the cut-off object and the
// empty string in STORED_TEXTS. A bare string is valid JSON and stays a string.
Json stored_value(const std::optional<std::string>& text)
{
    if (!text) return nullptr;
    auto parsed = parse_json(*text);
    return parsed ? *parsed : Json(nullptr);
}

// Commands run through app while db, a second connection to the same file, plants rows and reads
// them back for the expected tree.
class AnswerText : public ::testing::Test {
protected:
    // A session whose every text column is planted, one of them not valid UTF-8.
    void plant(const std::string& id, std::int64_t updated_at,
               const std::optional<std::string>& plan)
    {
        // The title carries a double quote, a tab and the invalid UTF-8 bytes C3 28, and the goal
        // ends in a backslash, so escaping and byte repair are both exercised. The id is pasted
        // into the SQL and must not contain a single quote.
        must_exec(
            "INSERT INTO sessions(id, title, goal, mode, phase, plan, created_at, updated_at, "
            "doc_id, subject) VALUES ('" +
            id +
            "', 'Cálculo \"1\"' || char(9) || CAST(X'C328' AS TEXT), 'meta\\', 'teach', "
            "'probe', NULL, 1, " +
            std::to_string(updated_at) + ", NULL, 'Física')");
        // The plan is bound as a parameter, so the stored text reaches the column unchanged
        // whatever characters it holds. Without a plan the column keeps the NULL from the insert.
        if (plan) {
            db.execute("UPDATE sessions SET plan = ?2 WHERE id = ?1", id, *plan).value();
        }
    }
    // On failure ASSERT_TRUE marks the test as failed but returns only from this helper, so the
    // caller carries on.
    void must_exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }

    // The tree the Part's statement makes of the same rows, written out.
    std::string sessions_tree(const std::string& where)
    {
        // The selected columns, the template types and the names bound in the loop below must stay
        // in the same order. `where` is appended as it stands, so it also carries any ORDER BY,
        // and trashed sessions are left out only if it says so.
        auto rows =
            db.query_all<std::string, std::string, std::string, std::string, std::string,
                         std::optional<std::string>, std::int64_t, std::int64_t, std::int64_t,
                         std::optional<std::string>, std::optional<std::string>>(
                  "SELECT id, title, goal, mode, phase, plan, created_at, updated_at, "
                  "(SELECT COUNT(*) FROM messages m WHERE m.session_id = sessions.id), "
                  "doc_id, subject FROM sessions " +
                  where)
                .value();
        Json list = Json::array();
        for (auto& [id, title, goal, mode, phase, plan, created, updated, count, doc, subject] :
             rows) {
            list.push_back(Json{{"id", id},
                                {"title", title},
                                {"goal", goal},
                                {"mode", mode},
                                {"phase", phase},
                                {"plan", stored_value(plan)},
                                {"created_at", created},
                                {"updated_at", updated},
                                {"message_count", count},
                                {"doc_id", doc ? Json(*doc) : Json(nullptr)},
                                {"subject", subject ? Json(*subject) : Json(nullptr)}});
        }
        return to_json_text(list);
    }

    nivora::test::TestApp app;
    // Members are built in the order they are declared, so app has to come first: its home
    // supplies the path opened here.
    db::Connection db = db::Connection::open(app.home().db_path()).value();
};

TEST_F(AnswerText, SessionsListIsTheTreeOfItsRows)
{
    std::int64_t updated = 10;
    // The remainder makes the times repeat: s0 to s4 get 2, 3, 0, 1, 2. Sessions with equal times
    // can then only be ordered by rowid, which is what the expected query asks for.
    for (std::size_t i = 0; i < STORED_TEXTS.size(); ++i)
        plant("s" + std::to_string(i), updated++ % 4, STORED_TEXTS[i]);
    plant("no-plan", 2, std::nullopt);
    plant("trashed", 3, STORED_TEXTS[0]);
    // With time 3 this session would stand among the first in the list, so its absence is easy to
    // see if the filter fails.
    must_exec("UPDATE sessions SET deleted_at = 5 WHERE id = 'trashed'");
    // Gives one row a document id, so the list holds both a string and null in that field.
    must_exec("UPDATE sessions SET doc_id = 'd1' WHERE id = 's1'");

    const std::string expected =
        sessions_tree("WHERE deleted_at IS NULL ORDER BY updated_at DESC, rowid");
    EXPECT_EQ(text_of(app.call("sessions_list", Json::object())), expected);
}

TEST_F(AnswerText, SessionGetIsTheTreeOfItsRows)
{
    // This plan has "done" before "steps", the reverse of the first stored text, so a plan copied
    // without regard to key order could differ from the tree's text.
    plant("s", 1, STORED_TEXTS[1]);
    for (std::size_t i = 0; i < STORED_TEXTS.size(); ++i) {
        // Two bodies in one millisecond keep their insertion order.
        db.execute("INSERT INTO messages(id, session_id, role, body, created_at) VALUES (?1, 's', "
                   "?2, ?3, ?4)",
                   "m" + std::to_string(i), i % 2 ? "assistant" : "user", STORED_TEXTS[i],
                   std::int64_t(100 + i / 2))
            .value();
    }
    // Ordering by time and then rowid settles the pairs planted above: m0 and m1 share time 100,
    // m2 and m3 share 101.
    auto rows = db.query_all<std::string, std::string, std::string, std::string, std::int64_t>(
                      "SELECT id, session_id, role, body, created_at FROM messages WHERE "
                      "session_id = 's' ORDER BY created_at ASC, rowid")
                    .value();
    Json messages = Json::array();
    for (auto& [id, owner, role, body, created] : rows) {
        messages.push_back(Json{{"id", id},
                                {"session_id", owner},
                                {"role", role},
                                {"body", stored_value(body)},
                                {"created_at", created}});
    }
    // The helper returns a list as text, so it is parsed again and its single element placed under
    // "session" before the whole answer is written out.
    const Json session = parse_json(sessions_tree("WHERE id = 's'")).value()[0];
    const std::string expected = to_json_text(Json{{"session", session}, {"messages", messages}});

    EXPECT_EQ(text_of(app.call("session_get", {{"id", "s"}})), expected);
    EXPECT_EQ(app.err("session_get", {{"id", "nenhuma"}}), "session not found");
}

} // namespace
} // namespace nivora::sessions
