#include "base/base64.hpp"
#include "db/connection.hpp"
#include "db/kv.hpp"
#include "lib/hosted.hpp"
#include "llm/fixture.hpp"

#include <random>

#include "sse_cases.hpp"

namespace nivora::llm {
namespace {

using nivora::test::ScopedEnv;
using nivora::test::wait_until;
using test::delta;
using test::DONE;
using test::Events;
using test::text_request;
using test::usage;

class LlmStream : public test::SignedIn {
protected:
    std::string base() { return standin.base_url(); }
    // The next request to `path` gets this scripted reply.
    void script_once(const char* path, Json rule)
    {
        // The rule is a copy, so the path and the count can be added to it. With times at 1 it
        // serves a single request, and the next case starts without it.
        rule["path"] = path;
        rule["times"] = 1;
        standin.script(rule);
    }
    std::vector<nivora::test::ReceivedRequest> calls()
    {
        return standin.requests_to("/v1/messages");
    }
    std::string error_of(const std::vector<Json>& events)
    {
        // Requires the error to be the only event, so a stray delta, usage or done before or after
        // it fails the test too.
        if (events.size() != 1 || events[0]["type"] != "error") {
            ADD_FAILURE() << "not one error: " << Json(events).dump();
            return "";
        }
        return events[0]["message"].get<std::string>();
    }
};

TEST_F(LlmStream, SendsTheExactRequest)
{
    // Holds each optional field once, plus two that must not reach the service: provider_id and an
    // unknown key.
    Json request = {
        {"provider_id", "anything"},
        {"model", "claude-sonnet-5-5"},
        {"system", "Você é um tutor."},
        {"cache_system", true},
        {"max_tokens", 8192},
        {"prompt", {{"id", "tutor"}, {"mode", "teach"}, {"source", false}}},
        {"unknown", 1},
        {"messages",
         {{{"role", "user"},
           {"content",
            {{{"type", "text"}, {"text", "Explique"}, {"cache", true}},
             {{"type", "image"}, {"media_type", "image/png"}, {"data", "iVBORw0KGgo="}}}}},
          {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", "Claro"}}}}}}},
    };
    {
        // The slashes at the end of the address must not show up in the path, which is checked
        // below as "/v1/messages". The stream is waited for inside the braces, so the variable
        // stays set until it has ended.
        ScopedEnv server("NIVORA_SERVER", base() + "///");
        auto [reply, events] = start(request);
        ASSERT_TRUE(reply) << reply.error().message;
        events->wait_end();
    }
    auto sent = calls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, "/v1/messages");
    std::vector<std::string> names;
    for (const auto& [name, value] : sent[0].headers)
        names.push_back(name);
    // Compares the complete set of header names, so an extra one fails as well. Sorting is by
    // byte, which puts the capitalised names first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Content-Length", "Host", "anthropic-version",
                                               "content-type", "x-api-key"}));
    EXPECT_EQ(sent[0].header("x-api-key"), token());
    EXPECT_EQ(sent[0].header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    const Json ephemeral = {{"type", "ephemeral"}};
    // Compared as JSON, so key order and spacing are free. The cache flags have become
    // cache_control entries, prompt is sent as nivora_prompt, and the image's type and data have
    // moved into a source object.
    EXPECT_EQ(
        parse_json(sent[0].body).value(),
        (Json{
            {"model", "claude-sonnet-5-5"},
            {"max_tokens", 8192},
            {"stream", true},
            {"system",
             {{{"type", "text"}, {"text", "Você é um tutor."}, {"cache_control", ephemeral}}}},
            {"nivora_prompt", {{"id", "tutor"}, {"mode", "teach"}, {"source", false}}},
            {"messages",
             {{{"role", "user"},
               {"content",
                {{{"type", "text"}, {"text", "Explique"}, {"cache_control", ephemeral}},
                 {{"type", "image"},
                  {"source",
                   {{"type", "base64"}, {"media_type", "image/png"}, {"data", "iVBORw0KGgo="}}}}}}},
              {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", "Claro"}}}}}}}}));
}

TEST_F(LlmStream, ArgumentsAreReadStrictly)
{
    // The errors come from inside the request, yet they are reported under the name of the whole
    // argument.
    const std::string prefix = "invalid args `request` for command `llm_stream`: ";
    auto with = [](const char* key, Json value) {
        Json request = text_request();
        request[key] = std::move(value);
        return request;
    };
    // Replaces the content of the first message with this single part. Json::array makes it a list
    // of one element whatever the part holds.
    auto with_part = [](Json part) {
        Json request = text_request();
        request["messages"][0]["content"] = Json::array({std::move(part)});
        return request;
    };
    struct Case {
        const char* name;
        Json request;
        const char* error; // nullptr: accepted
    };
    // The limit of u32 is tested from both sides: 4294967295 is accepted and 4294967296 refused. A
    // null is refused for max_tokens, system, cache_system and cache, so it does not count as
    // leaving the key out.
    const Case cases[] = {
        {"max_tokens -1", with("max_tokens", -1), "invalid value: integer `-1`, expected u32"},
        {"max_tokens 1.5", with("max_tokens", 1.5),
         "invalid type: floating point `1.5`, expected u32"},
        {"max_tokens 2^32", with("max_tokens", 4294967296ull),
         "invalid value: integer `4294967296`, expected u32"},
        {"max_tokens null", with("max_tokens", nullptr), "invalid type: null, expected u32"},
        {"system null", with("system", nullptr), "invalid type: null, expected a string"},
        {"cache_system null", with("cache_system", nullptr),
         "invalid type: null, expected a boolean"},
        {"content a string", with("messages", {{{"role", "user"}, {"content", "Oi"}}}),
         "invalid type: string \"Oi\", expected a sequence"},
        {"role not a string", with("messages", {{{"role", 1}, {"content", Json::array()}}}),
         "invalid type: integer `1`, expected a string"},
        {"part without type", with_part({{"text", "x"}}), "missing field `type`"},
        {"part of type video", with_part({{"type", "video"}}),
         "unknown variant \"video\", expected `text` or `image`"},
        {"cache null", with_part({{"type", "text"}, {"text", "x"}, {"cache", nullptr}}),
         "invalid type: null, expected a boolean"},
        {"image without data", with_part({{"type", "image"}, {"media_type", "image/png"}}),
         "missing field `data`"},
        {"model missing",
         [] {
             // with can only set a key, so this case takes one out of a copy.
             Json r = text_request();
             r.erase("model");
             return r;
         }(),
         "missing field `model`"},
        {"max_tokens 2^32-1", with("max_tokens", 4294967295ull), nullptr},
        {"empty cached text", with_part({{"type", "text"}, {"text", ""}, {"cache", true}}),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the requests of earlier cases, so that an empty list below speaks for this case
        // alone.
        standin.clear_requests();
        auto [reply, events] = start(c.request);
        if (c.error) {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error().message, prefix + c.error);
            // A refused argument must stop the command before it contacts the service or sends an
            // event.
            EXPECT_TRUE(calls().empty());
            EXPECT_TRUE(events->all().empty());
        } else {
            ASSERT_TRUE(reply) << reply.error().message;
            events->wait_end();
        }
    }
}

TEST_F(LlmStream, MinimalRequestTakesTheDefaultsAndNullPromptIsAbsent)
{
    // The string "absent" is only a marker and is never sent: it leaves the key out, while null
    // sets prompt to null. Both must give the same body, with max_tokens at its default of 4096
    // and no system or nivora_prompt.
    for (Json prompt : {Json("absent"), Json(nullptr)}) {
        standin.clear_requests();
        Json request = text_request();
        if (prompt.is_null()) request["prompt"] = nullptr;
        stream(request);
        auto sent = calls();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(parse_json(sent[0].body).value(),
                  (Json{{"model", "claude-haiku-5-5"},
                        {"max_tokens", 4096},
                        {"stream", true},
                        {"messages", text_request()["messages"]}}));
    }
}

TEST_F(LlmStream, WithoutScriptTheServiceStreamsAShortReply)
{
    auto events = stream();
    // At least one delta, then usage and done. The loop leaves out the last two, and adding 2 to
    // the index avoids subtracting from an unsigned size.
    ASSERT_GE(events.size(), 3u);
    for (std::size_t i = 0; i + 2 < events.size(); ++i)
        EXPECT_EQ(events[i]["type"], "delta");
    EXPECT_EQ(events[events.size() - 2]["type"], "usage");
    EXPECT_EQ(events.back(), DONE);
}

TEST_F(LlmStream, RelaysEachScriptedStreamWhateverTheChunking)
{
    std::mt19937 random(7);
    for (const auto& c : test::sse_cases()) {
        SCOPED_TRACE(c.name);
        Json cuts = Json::array();
        // The cuts lie inside the body, between its first and last byte. They are left unsorted
        // and may repeat.
        std::uniform_int_distribution<std::size_t> at(1, c.bytes.size() - 1);
        for (int i = 0; i < 8; ++i)
            cuts.push_back(at(random));
        // The control message is JSON, which cannot carry the invalid UTF-8 some cases contain, so
        // the bytes travel as base64.
        queue_stream({{"body_base64", base64_encode(c.bytes)}, {"split_at", cuts}});
        EXPECT_EQ(stream(), c.events);
        // The second pass sends short bodies one byte at a time. The case of more than a megabyte
        // gets chunks of 4096 instead, or it would need over a million.
        queue_stream({{"body_base64", base64_encode(c.bytes)},
                      {"chunk_bytes", c.bytes.size() < 4096 ? 1 : 4096}});
        EXPECT_EQ(stream(), c.events);
    }
}

TEST_F(LlmStream, RefusedRepliesGiveOneError)
{
    struct Case {
        const char* name;
        Json rule;
        std::string error;
    };
    // The message is taken from the error object in a JSON body, else from the body's text, and
    // from the status when the body is empty. A redirect counts as a refusal like any other.
    const Case cases[] = {
        {"JSON error body",
         {{"status", 529}, {"json", {{"error", {{"message", "Sobrecarregado"}}}}}},
         "Sobrecarregado"},
        {"HTML body",
         {{"status", 502}, {"body", "<html>ruim</html>"}, {"content_type", "text/html"}},
         "<html>ruim</html>"},
        {"empty body", {{"status", 503}}, "HTTP 503"},
        {"redirect is not followed",
         {{"status", 307}, {"headers", {{"Location", "/elsewhere"}}}},
         "HTTP 307"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script_once("/v1/messages", c.rule);
        EXPECT_EQ(error_of(stream()), c.error);
    }
    // The scripted Location must never have been requested.
    EXPECT_TRUE(standin.requests_to("/elsewhere").empty());

    // A peer can send any amount: the message keeps the first 64 KiB.
    standin.script({{"path", "/v1/messages"},
                    {"times", 1},
                    {"status", 500},
                    {"body", std::string(1024, 'x')},
                    {"repeat", 200},
                    {"content_type", "text/plain"}});
    // The scripted body is 200 times 1024 bytes, 204,800 in all, of which the first 65,536 remain.
    EXPECT_EQ(error_of(stream()), std::string(64 * 1024, 'x'));
}

TEST_F(LlmStream, FailuresBeforeAnyReplyAreRequestFailures)
{
    {
        // Nothing is expected to listen on this port, so connecting fails. The command still
        // succeeds, since the connection error arrives as an event on the channel.
        ScopedEnv server("NIVORA_SERVER", "http://127.0.0.1:1");
        auto [reply, events] = start(text_request());
        ASSERT_TRUE(reply) << reply.error().message;
        auto message = error_of(events->wait_end());
        // Only the start of the text is checked, as the rest depends on how the connection failed.
        EXPECT_EQ(message.rfind("request failed: ", 0), 0u) << message;
    }

    // A token holding a line feed would inject a header: refused before anything is sent.
    {
        // Changes the stored token in the app's own database, through a connection that is closed
        // at the end of the braces, before the stream starts.
        auto connection = db::Connection::open(app.home().db_path());
        ASSERT_TRUE(connection);
        ASSERT_TRUE(db::kv_set(*connection, db::KV_ACCOUNT_TOKEN, token() + "\nX-Injected: 1"));
    }
    standin.clear_requests();
    auto message = error_of(stream());
    EXPECT_EQ(message.rfind("request failed: ", 0), 0u) << message;
    EXPECT_TRUE(calls().empty());
}

TEST_F(LlmStream, StreamCutOffIsAStreamError)
{
    // The connection is dropped in the middle of the body. This differs from a body that simply
    // ends without message_stop, which gives usage and done.
    queue_stream({{"body", test::data_line(test::delta_event("a"))}, {"end", "drop"}});
    auto events = stream();
    // The delta that had arrived is kept, and the error is the last event, with no usage or done.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], delta("a"));
    EXPECT_EQ(events[1]["type"], "error");
    EXPECT_EQ(events[1]["message"].get<std::string>().rfind("stream error: ", 0), 0u);
}

// A long reply scripted as events once took the stand-in minutes to build before its first
// byte, so that no long reply ever reached the window.
TEST_F(LlmStream, ALongReplyOfManyDeltasArrivesWholeAndInOrder)
{
    constexpr int DELTAS = 20'000;
    Json script = Json::array({test::start_event({{"input_tokens", 4}})});
    std::vector<Json> expected;
    for (int i = 0; i < DELTAS; ++i) {
        // Two-byte characters, so that chunk edges fall inside them too.
        const std::string text = "ção " + std::to_string(i) + (i % 7 == 0 ? "\n\n" : " ");
        script.push_back(test::delta_event(text));
        expected.push_back(delta(text));
    }
    // The output count equals the number of deltas, so the expected usage is 4 in and 20,000 out.
    script.push_back(test::output_event(DELTAS));
    script.push_back(test::STOP);
    expected.push_back(usage(4, DELTAS, 0, 0));
    expected.push_back(DONE);
    queue_stream({{"events", script}, {"chunk_bytes", 65536}});

    auto [reply, stream_events] = start(text_request());
    ASSERT_TRUE(reply) << reply.error().message;
    // Allows 120 seconds in place of the usual 20 for the 20,002 events: the deltas, usage and
    // done.
    const auto events = stream_events->wait_end(std::chrono::seconds(120));
    ASSERT_EQ(events.size(), expected.size());
    // Stops at the first difference, since one lost delta would make all the later ones differ
    // too.
    for (std::size_t i = 0; i < events.size(); ++i)
        ASSERT_EQ(events[i], expected[i]) << "event " << i;
}

TEST_F(LlmStream, WithoutSessionTheCommandFails)
{
    // The fixture has signed in, so the session is ended first. The refusal is then the reply
    // itself, and the channel stays empty.
    app.ok("account_logout");
    auto [reply, events] = start(text_request());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, lib::SIGN_IN_FOR_TUTOR);
    EXPECT_TRUE(events->all().empty());
}

TEST_F(LlmStream, CancelStopsEventsAndDropsTheConnection)
{
    std::string body;
    for (int i = 0; i < 200; ++i)
        body += test::data_line(test::delta_event("p" + std::to_string(i)));
    // The size of the shortest line, so about one event goes out per chunk. Lines such as p10 are
    // longer and drift across the chunk edges. 200 lines at 50 ms each take some ten seconds, long
    // enough to cancel midway.
    const std::size_t line = test::data_line(test::delta_event("p0")).size();
    queue_stream({{"body", body}, {"chunk_bytes", line}, {"delay_ms", 50}});
    auto [reply, stream_events] = start(text_request());
    ASSERT_TRUE(reply);
    const std::string id = std::get<Json>(*reply).get<std::string>();
    // Not every compiler lets a lambda capture a structured binding.
    const auto events = stream_events;
    // Waits for a first event, so the cancel meets a stream that is really running.
    ASSERT_TRUE(wait_until([&] { return !events->all().empty(); }));

    EXPECT_EQ(app.ok("llm_cancel", {{"streamId", id}}), nullptr);
    // Taken after the cancel has answered. The same list after the connection has closed shows
    // that nothing was sent in between.
    const auto at_cancel = events->all();
    ASSERT_TRUE(wait_until(
        [&] {
            auto streams = standin.control("GET", "/hosted/streams")["streams"];
            return streams.size() == 1 && streams[0]["outcome"] == "client_closed";
        },
        std::chrono::seconds(2)));
    EXPECT_EQ(events->all(), at_cancel);
    // A cancelled stream has no closing event: no usage, done or error.
    for (const auto& e : at_cancel)
        EXPECT_EQ(e["type"], "delta");

    // Cancelling again, or with an id that was never given out, also answers null and is no error.
    EXPECT_EQ(app.ok("llm_cancel", {{"streamId", id}}), nullptr);
    EXPECT_EQ(app.ok("llm_cancel", {{"streamId", "never-issued"}}), nullptr);
}

TEST_F(LlmStream, TwoStreamsDoNotMix)
{
    queue_stream({{"body", test::data_line(test::delta_event("um")) + test::data_line(test::STOP)},
                  {"chunk_bytes", 3},
                  {"delay_ms", 5}});
    queue_stream(
        {{"body", test::data_line(test::delta_event("dois")) + test::data_line(test::STOP)},
         {"chunk_bytes", 3},
         {"delay_ms", 5}});
    // Both streams are started before either is waited for, so they can overlap.
    auto [first, first_events] = start(text_request());
    auto [second, second_events] = start(text_request());
    ASSERT_TRUE(first && second);
    auto one = first_events->wait_end();
    auto two = second_events->wait_end();
    std::vector<Json> both = {one.front(), two.front()};
    // Which request gets which queued reply is not fixed, so the two first events are compared in
    // sorted order.
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<Json>{delta("dois"), delta("um")}));
    // One delta, usage and done each. An event that went to the wrong channel would change these
    // counts.
    EXPECT_EQ(one.size(), 3u);
    EXPECT_EQ(two.size(), 3u);
}

TEST_F(LlmStream, ListModelsSortsTheServiceIds)
{
    EXPECT_EQ(app.ok("list_models", {{"providerId", "nivora"}}),
              (Json{"claude-haiku-5-5", "claude-sonnet-5-5"}));
    EXPECT_EQ(standin.requests_to("/v1/models?limit=100").size(), 1u);

    struct Case {
        const char* name;
        Json rule;
        std::string answer; // "ERR: ..." for an error
    };
    // Plain strings and the id 3 are skipped, which leaves "a" and "B"; sorting by byte puts the
    // capital first. A failed status gives its number and reason phrase, not the message in the
    // body, and 599 has no standard phrase, so only the number remains.
    const Case cases[] = {
        {"odd elements skipped",
         {{"status", 200},
          {"json", {{"data", {"b", {{"id", 3}}, "x", {{"id", "a"}}, {{"id", "B"}}}}}}},
         R"(["B","a"])"},
        {"no data", {{"status", 200}, {"json", {{"object", "list"}}}}, "[]"},
        {"401",
         {{"status", 401}, {"json", {{"error", {{"message", "no"}}}}}},
         "ERR: 401 Unauthorized"},
        {"status without a reason", {{"status", 599}}, "ERR: 599"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script_once("/v1/models", c.rule);
        // The marker is five characters long, and substr(5) leaves the error text itself.
        if (c.answer.rfind("ERR: ", 0) == 0) {
            EXPECT_EQ(app.err("list_models", {{"providerId", "nivora"}}), c.answer.substr(5));
        } else {
            EXPECT_EQ(app.ok("list_models", {{"providerId", "nivora"}}).dump(), c.answer);
        }
    }
    EXPECT_EQ(app.err("list_models", Json::object()),
              "invalid args `providerId` for command `list_models`: command list_models "
              "missing required key providerId");
}

} // namespace
} // namespace nivora::llm
