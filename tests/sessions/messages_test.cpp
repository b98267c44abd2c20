// Messages and the rows they leave in the search index.

#include "platform/clock.hpp"
#include "sessions/fixture.hpp"

namespace nivora::sessions {
namespace {

// Far from the 10 that SetUp plants as updated_at, so a touched session can be told from an
// untouched one.
std::int64_t fixed_clock()
{
    return 1'700'000'000'500;
}

class Messages : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::set_clock(fixed_clock);
        probe.session("S", "sessão", 10);
    }
    // The clock is set for the whole process, so it must be put back or later tests would run on
    // the fixed time.
    void TearDown() override { platform::set_clock(nullptr); }

    // Returns the search text of a message, or nothing if it has no row. More than one row fails
    // the test through EXPECT, since ASSERT cannot be used in a function that returns a value.
    std::optional<std::string> indexed(const std::string& id)
    {
        auto rows = probe.all<std::string>("SELECT text FROM msg_fts WHERE msg_id = ?1", id);
        EXPECT_LE(rows.size(), 1u) << "one row per message at most";
        if (rows.empty()) return std::nullopt;
        return rows.front();
    }

    nivora::test::TestApp app;
    // Declared after app, because the database has to be there before the probe opens it.
    test::Probe probe{app.home().db_path()};
};

// Its index text is the prompt followed by the options, joined by spaces: "Quanto é 2+2? 3 4".
const std::string QUESTION =
    "```zw-question\n{\"prompt\":\"Quanto é 2+2?\",\"options\":[\"3\",\"4\"]}\n```";

// One body and the text its search row should hold. An empty `row` means that no row may exist.
struct IndexCase {
    const char* name;
    const char* role;
    Json body;
    std::optional<std::string> row;
};

// One list for both the add and the update test. The add test also compares stored messages with
// it by position, so the list has to stay the same between calls.
const std::vector<IndexCase>& index_cases()
{
    // Only a real JSON true hides a message: the string "true" and the number 1 do not. In tutor
    // text a question block is replaced by its prompt and options, a plan or an unparsable block
    // by nothing, and an unclosed block is cut to the end. An option that is not a string leaves
    // its place empty, hence the two spaces in "P a  c". The ink transcript is added only for the
    // exact role "user".
    static const std::vector<IndexCase> cases = {
        {"learner text trimmed", "user", {{"text", "  a  "}}, "a"},
        {"learner text and ink",
         "user",
         {{"text", "Olhe"}, {"inkTranscript", "x = 2"}},
         "Olhe x = 2"},
        {"learner choice only", "user", {{"choice", 1}}, std::nullopt},
        {"hidden true", "user", {{"text", "lido"}, {"hidden", true}}, std::nullopt},
        {"hidden text true", "user", {{"text", "a"}, {"hidden", "true"}}, "a"},
        {"hidden one", "user", {{"text", "a"}, {"hidden", 1}}, "a"},
        {"not an object", "user", Json::array({"text"}), std::nullopt},
        {"tutor question",
         "assistant",
         {{"text", "Veja:\n" + QUESTION}},
         "Veja:\nQuanto é 2+2? 3 4"},
        {"plan only", "assistant", {{"text", "```zw-plan\n{\"steps\":[]}\n```"}}, std::nullopt},
        {"unparsable question",
         "assistant",
         {{"text", "antes ```zw-question\n{oops\n``` depois"}},
         "antes  depois"},
        {"unclosed block",
         "assistant",
         {{"text", "antes ```zw-learned\n{\"label\":\"x\"}"}},
         "antes"},
        {"numeric option",
         "assistant",
         {{"text", "```zw-question\n{\"prompt\":\"P\",\"options\":[\"a\",2,\"c\"]}\n```"}},
         "P a  c"},
        {"one-line question",
         "assistant",
         {{"text", "x ```zw-question {\"prompt\":\"P\"}```"}},
         "x"},
        {"role User is not the learner", "User", {{"text", "t"}, {"inkTranscript", "ink"}}, "t"},
    };
    return cases;
}

TEST_F(Messages, AddStoresTheRecordTouchesTheSessionAndIndexesTheBody)
{
    for (const auto& c : index_cases()) {
        SCOPED_TRACE(c.name);
        const Json record =
            app.ok("message_add", {{"sessionId", "S"}, {"role", c.role}, {"body", c.body}});
        const std::string id = record.value("id", "");
        // The body comes back exactly as sent, with spaces and hidden flag intact. Trimming
        // concerns only the search row.
        EXPECT_EQ(record, (Json{{"id", id},
                                {"session_id", "S"},
                                {"role", c.role},
                                {"body", c.body},
                                {"created_at", fixed_clock()}}));
        EXPECT_EQ(indexed(id), c.row);
        EXPECT_EQ(probe.one<std::string>("SELECT body FROM messages WHERE id = ?1", id),
                  to_json_text(c.body));
    }
    EXPECT_EQ(probe.count("SELECT updated_at FROM sessions WHERE id = 'S'"), fixed_clock());
    const Json got = app.ok("session_get", {{"id", "S"}});
    // Stops here if the count is wrong, since the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(got["messages"].size(), index_cases().size());
    // Stored in one millisecond, they come back in the order they were added.
    for (std::size_t i = 0; i < index_cases().size(); ++i)
        EXPECT_EQ(got["messages"][i]["body"], index_cases()[i].body) << index_cases()[i].name;
}

TEST_F(Messages, UpdateRewritesTheIndexRowFromTheNewBody)
{
    const std::string id = app.ok(
        "message_add", {{"sessionId", "S"}, {"role", "user"}, {"body", {{"text", "antes"}}}})["id"];
    // A single message passes through all the learner cases in turn, so its row has to vanish and
    // return: "hidden true" removes it and "hidden text true" brings it back as "a".
    for (const auto& c : index_cases()) {
        // An update carries no role and this message was added as "user", so expectations for
        // other roles do not apply.
        if (std::string(c.role) != "user") continue;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app.ok("message_update", {{"id", id}, {"body", c.body}}), nullptr);
        EXPECT_EQ(indexed(id), c.row);
        // Re-indexing the same body leaves one row.
        EXPECT_EQ(app.ok("message_update", {{"id", id}, {"body", c.body}}), nullptr);
        EXPECT_EQ(indexed(id), c.row);
    }
    EXPECT_EQ(probe.count("SELECT updated_at FROM sessions WHERE id = 'S'"), fixed_clock());

    // An unknown id is not an error, but it must not leave a search row without a message.
    EXPECT_EQ(app.ok("message_update", {{"id", "unknown"}, {"body", {{"text", "x"}}}}), nullptr);
    EXPECT_EQ(indexed("unknown"), std::nullopt);
}

TEST_F(Messages, UnknownSessionFailsOnTheForeignKeyAndStoresNothing)
{
    // No session "nope" exists, so the insert is refused, and neither the message nor its search
    // row may stay behind.
    EXPECT_EQ(app.err("message_add",
                      {{"sessionId", "nope"}, {"role", "user"}, {"body", {{"text", "oi"}}}}),
              "FOREIGN KEY constraint failed");
    EXPECT_EQ(probe.count("SELECT COUNT(*) FROM messages"), 0);
    EXPECT_EQ(probe.count("SELECT COUNT(*) FROM msg_fts"), 0);
}

// A failing index insert used to leave the message stored and the session touched while the
// caller was told it failed, so a retry stored the message twice.
TEST_F(Messages, AFailingIndexWriteLeavesNoMessage)
{
    // A virtual table takes no trigger: a plain table with a CHECK stands in for the index.
    probe.exec("DROP TABLE msg_fts;"
               "CREATE TABLE msg_fts(text TEXT CHECK (text NOT LIKE '%boom%'), msg_id TEXT)");
    EXPECT_EQ(app.err("message_add",
                      {{"sessionId", "S"}, {"role", "user"}, {"body", {{"text", "boom"}}}}),
              "CHECK constraint failed: text NOT LIKE '%boom%'");
    EXPECT_EQ(probe.count("SELECT COUNT(*) FROM messages"), 0);
    // Still the planted 10, so the new time on the session was undone together with the message.
    EXPECT_EQ(probe.count("SELECT updated_at FROM sessions WHERE id = 'S'"), 10);
}

TEST_F(Messages, ArgumentErrorsAndAnyBody)
{
    EXPECT_EQ(app.err("message_add", {{"sessionId", "S"}, {"role", 1}, {"body", nullptr}}),
              "invalid args `role` for command `message_add`: invalid type: integer `1`, "
              "expected a string");
    // A missing body is an error, while an explicit null, used further down, is a valid body and
    // is stored.
    EXPECT_EQ(app.err("message_add", {{"sessionId", "S"}, {"role", "user"}}),
              "invalid args `body` for command `message_add`: command message_add missing "
              "required key body");
    EXPECT_EQ(probe.count("SELECT COUNT(*) FROM messages"), 0);
    const Json record =
        app.ok("message_add", {{"sessionId", "S"}, {"role", "assistant"}, {"body", nullptr}});
    EXPECT_EQ(record["body"], nullptr);
    // Damages the only stored message. Reading the session must still succeed, with null in place
    // of the body that cannot be parsed.
    probe.exec("UPDATE messages SET body = 'not json'");
    EXPECT_EQ(app.ok("session_get", {{"id", "S"}})["messages"][0]["body"], nullptr);
}

// Trashing leaves the session's row in place until a later start-up purge, so the foreign key
// still holds and the message is accepted and updates the session's time.
TEST_F(Messages, TrashedSessionTakesNewMessages)
{
    app.ok("session_trash", {{"id", "S"}});
    app.ok("message_add", {{"sessionId", "S"}, {"role", "user"}, {"body", {{"text", "x"}}}});
    EXPECT_EQ(probe.count("SELECT updated_at FROM sessions WHERE id = 'S'"), fixed_clock());
}

} // namespace
} // namespace nivora::sessions
