/*
 * Checks the router from a command name to its reply. Small handlers read their arguments through
 * the shared argument readers and answer what they read, so each answer or error text shows how an
 * argument was taken. The fixture builds a real state, a runtime and a Router over TABLE, then
 * turns the callback of dispatch into a blocking call, so a test can treat a command as a plain
 * function. Two further tests use their own input: one builds a second router whose handler waits
 * for another call, and one reads the command list from a JSON file.
 */
#include "lib/args.hpp"
#include "lib/router.hpp"
#include "lib/setup.hpp"
#include "support/temp_home.hpp"
#include "support/test_util.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

namespace nivora::lib {
namespace {

// Handlers that read their arguments the way the real commands of these names do, and answer
// what they read.
Reply echo_session_get(const Context&, const Call& call)
{
    // A failed read leaves the handler at once with the reader's error as its reply, so the test
    // sees the exact text, with both the argument and the command named in it.
    auto id = TRY(arg_string(call, "id"));
    return Answer(Json(id));
}

Reply echo_session_create(const Context&, const Call& call)
{
    // The reads run in the order written, and the first to fail decides the reply. With {"mode":1}
    // the missing title is reported, not the wrong type of mode.
    auto title = TRY(arg_string(call, "title"));
    auto goal = TRY(arg_string(call, "goal"));
    auto mode = TRY(arg_string(call, "mode"));
    auto doc = TRY(arg_optional_string(call, "docId"));
    // A missing docId and a null one both come out as JSON null here.
    return Answer(Json{title, goal, mode, doc ? Json(*doc) : Json()});
}

Reply echo_reviews_due(const Context&, const Call& call)
{
    auto until = TRY(arg_i64(call, "until"));
    auto limit = TRY(arg_i64(call, "limit"));
    return Answer(Json{until, limit});
}

Reply echo_review_grade(const Context&, const Call& call)
{
    auto node = TRY(arg_string(call, "nodeId"));
    auto rating = TRY(arg_u8(call, "rating"));
    // Only values that fit a u8 get this far: 256 and -1 are already refused by arg_u8 with its
    // own text, while 0 and 5 are refused here.
    if (rating < 1 || rating > 4) return Error{"rating must be 1 to 4"};
    return Answer(Json{node, rating});
}

Reply echo_usage_add(const Context&, const Call& call)
{
    auto session = TRY(arg_optional_string(call, "sessionId"));
    auto model = TRY(arg_string(call, "model"));
    auto input = TRY(arg_i64(call, "input"));
    auto output = TRY(arg_i64(call, "output"));
    auto read = TRY(arg_optional_i64(call, "cacheRead"));
    auto write = TRY(arg_optional_i64(call, "cacheWrite"));
    // The array keeps a fixed place for each argument, so an absent optional shows as null instead
    // of shifting the values after it.
    return Answer(Json{session ? Json(*session) : Json(), model, input, output,
                       read ? Json(*read) : Json(), write ? Json(*write) : Json()});
}

Reply echo_message_add(const Context&, const Call& call)
{
    auto session = TRY(arg_string(call, "sessionId"));
    auto role = TRY(arg_string(call, "role"));
    auto body = TRY(arg_json(call, "body"));
    // body is passed on as parsed JSON of whatever type. Null counts as a value here, and only a
    // missing key is an error.
    return Answer(Json{session, role, body});
}

Reply no_arguments(const Context&, const Call&)
{
    return Answer(Json("ran"));
}

Reply throws(const Context&, const Call&)
{
    throw std::runtime_error("boom");
}

// The names the fixture's router knows. The "search" entry is bound to the handler that throws.
const Command TABLE[] = {
    {"settings_get", no_arguments},          {"session_get", echo_session_get},
    {"session_create", echo_session_create}, {"reviews_due", echo_reviews_due},
    {"review_grade", echo_review_grade},     {"usage_add", echo_usage_add},
    {"message_add", echo_message_add},       {"search", throws},
};

class RouterTest : public ::testing::Test {
protected:
    Reply call(const std::string& name, const std::string& args)
    {
        Call c;
        c.name = name;
        // The parse result is dereferenced unchecked, so args must be valid JSON text.
        c.args = *parse_json(args);
        return run(std::move(c));
    }

    Reply run(Call c)
    {
        // The reply may be set from another thread, and get blocks until it is. A dispatch that
        // never answered would hang the test, and a second answer would make set_value throw.
        std::promise<Reply> answer;
        auto future = answer.get_future();
        router.dispatch(std::move(c), [&](Reply reply) { answer.set_value(std::move(reply)); });
        return future.get();
    }

    // A real state on a temporary home, though the echo handlers never touch it.
    static std::unique_ptr<AppState> make_state()
    {
        auto state = app_setup();
        // Throwing fails the test with the setup's own message before any test body runs on a
        // state that was never built.
        if (!state) throw std::runtime_error(state.error().message);
        return std::move(state).value();
    }

    // The order of these members matters. The state is set up once the temporary home exists, and
    // the router is built from the state, the handle and the runtime, so it comes last and is
    // destroyed first.
    test::TempHome home;
    std::unique_ptr<AppState> state = make_state();
    platform::Runtime runtime{4};
    AppHandle handle;
    Router router{TABLE, Context{*state, handle}, runtime};
};

TEST_F(RouterTest, MatchesNamesExactly)
{
    EXPECT_TRUE(call("settings_get", "{}"));
    // Near misses of real names: another case, a trailing blank, a prefix, a last letter changed
    // at the same length, an empty name, a single letter and an overlong one. Each must come back
    // unaltered in the error text.
    for (const char* name : {"Settings_get", "settings_get ", "settings", "session_gex", "", "x",
                             "settings_get_settings_get_x"}) {
        SCOPED_TRACE(name);
        auto reply = call(name, "{}");
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message, std::string("Command ") + name + " not found");
    }
}

TEST_F(RouterTest, ReadsArgumentsInOrderWithExactTexts)
{
    struct Case {
        const char* name;
        const char* command;
        const char* args;
        const char* answer; // the JSON answer, or the error text
        bool ok;
    };
    // For an accepted case, answer is JSON that is parsed before comparing, so its spacing is
    // free. For a refused one it is the error text and must match to the letter.
    const Case cases[] = {
        {"id of the wrong type", "session_get", R"({"id":5})",
         "invalid args `id` for command `session_get`: invalid type: integer `5`, expected a "
         "string",
         false},
        {"id missing", "session_get", "{}",
         "invalid args `id` for command `session_get`: command session_get missing required key id",
         false},
        {"id null", "session_get", R"({"id":null})",
         "invalid args `id` for command `session_get`: invalid type: null, expected a string",
         false},
        {"extra key ignored", "session_get", R"({"id":"s1","x":1})", R"("s1")", true},
        {"docId missing", "session_create", R"({"title":"t","goal":"g","mode":"teach"})",
         R"(["t","g","teach",null])", true},
        {"docId null", "session_create", R"({"title":"t","goal":"g","mode":"teach","docId":null})",
         R"(["t","g","teach",null])", true},
        {"first failing argument decides", "session_create", R"({"mode":1})",
         "invalid args `title` for command `session_create`: command session_create missing "
         "required key title",
         false},
        {"limit with a fraction", "reviews_due", R"({"until":1,"limit":50.5})",
         "invalid args `limit` for command `reviews_due`: invalid type: floating point `50.5`, "
         "expected i64",
         false},
        {"limit with an exponent", "reviews_due", R"({"until":1,"limit":1e2})",
         "invalid args `limit` for command `reviews_due`: invalid type: floating point `100.0`, "
         "expected i64",
         false},
        {"negative limit", "reviews_due", R"({"until":1,"limit":-1})", "[1,-1]", true},
        {"rating 256", "review_grade", R"({"nodeId":"n","rating":256})",
         "invalid args `rating` for command `review_grade`: invalid value: integer `256`, expected "
         "u8",
         false},
        {"rating -1", "review_grade", R"({"nodeId":"n","rating":-1})",
         "invalid args `rating` for command `review_grade`: invalid value: integer `-1`, expected "
         "u8",
         false},
        {"rating 0 reaches the command", "review_grade", R"({"nodeId":"n","rating":0})",
         "rating must be 1 to 4", false},
        {"rating 5 reaches the command", "review_grade", R"({"nodeId":"n","rating":5})",
         "rating must be 1 to 4", false},
        {"cache keys absent", "usage_add", R"({"sessionId":null,"model":"m","input":1,"output":2})",
         R"([null,"m",1,2,null,null])", true},
        {"body missing", "message_add", R"({"sessionId":"s","role":"user"})",
         "invalid args `body` for command `message_add`: command message_add missing required key "
         "body",
         false},
        {"body null", "message_add", R"({"sessionId":"s","role":"user","body":null})",
         R"(["s","user",null])", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = call(c.command, c.args);
        if (c.ok) {
            ASSERT_TRUE(reply) << reply.error().message;
            EXPECT_EQ(std::get<Json>(*reply), *parse_json(c.answer));
        } else {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error().message, c.answer);
        }
    }
}

TEST_F(RouterTest, RawBodyFailsTheFirstArgumentAndIsIgnoredWithoutArguments)
{
    // This call carries bytes instead of JSON arguments. The error still names the first argument
    // the handler asks for.
    Call raw;
    raw.name = "session_get";
    raw.body = Bytes{1, 2, 3};
    // run takes its call by value, so raw keeps its body and can be sent again below under another
    // name.
    auto reply = run(raw);
    ASSERT_FALSE(reply);
    EXPECT_EQ(
        reply.error().message,
        "invalid args `id` for command `session_get`: command session_get expected a value for "
        "key id but the IPC call used a bytes payload");

    raw.name = "settings_get";
    EXPECT_TRUE(run(raw));
}

TEST_F(RouterTest, AnExceptionBecomesTheErrorText)
{
    // The handler throws std::runtime_error("boom"), and the text of the exception alone is the
    // reply's message.
    auto reply = call("search", "{}");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "boom");
}

TEST_F(RouterTest, CommandsRunConcurrently)
{
    // Two calls that each wait for the other can only both finish when they run at once.
    static std::mutex mutex;
    // The handler captures nothing, so what the two calls share has to be static. The counter is
    // set back to 0 for the case where the test runs again in the same process.
    static std::condition_variable changed;
    static int arrived;
    arrived = 0;
    static const Command meet[] = {{"rendezvous", [](const Context&, const Call&) -> Reply {
                                        std::unique_lock lock(mutex);
                                        ++arrived;
                                        changed.notify_all();
                                        // If the calls ran one after the other, the first would
                                        // wait alone with arrived at 1 until the limit and answer
                                        // false, which fails the check on its reply.
                                        bool both = changed.wait_for(lock, test::WAIT_LIMIT,
                                                                     [] { return arrived == 2; });
                                        return Answer(Json(both));
                                    }}};
    Router pair{meet, Context{*state, handle}, runtime};
    std::promise<Reply> a, b;
    Call first, second;
    first.name = second.name = "rendezvous";
    pair.dispatch(first, [&](Reply r) { a.set_value(std::move(r)); });
    pair.dispatch(second, [&](Reply r) { b.set_value(std::move(r)); });
    EXPECT_EQ(std::get<Json>(*a.get_future().get()), true);
    EXPECT_EQ(std::get<Json>(*b.get_future().get()), true);
}

TEST(CommandList, HasTheFiftySevenNamesWithinTheMatchedLengths)
{
    std::ifstream file(NIVORA_COMMANDS_JSON);
    auto names = Json::parse(file);
    // Stops here on a wrong count. The set below drops repeats, so 57 entries in it as well means
    // that no name occurs twice.
    ASSERT_EQ(names.size(), 57u);
    std::set<std::string> unique;
    for (const auto& name : names) {
        auto text = name.get<std::string>();
        // Both bounds are inclusive, and size counts bytes.
        EXPECT_GE(text.size(), MIN_COMMAND_NAME) << text;
        EXPECT_LE(text.size(), MAX_COMMAND_NAME) << text;
        unique.insert(text);
    }
    EXPECT_EQ(unique.size(), 57u);
}

} // namespace
} // namespace nivora::lib
