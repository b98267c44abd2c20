#include "account/server.hpp"
#include "platform/http.hpp"
#include "support/standin_client.hpp"
#include "support/test_util.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

namespace nivora::account {
namespace {

using test::StandIn;
using test::StandInEnvironment;

using test::ScopedEnv;

class ServerClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin.reset();
        auto client = platform::HttpClient::create();
        // A fatal failure in SetUp makes gtest skip the test body, so no test dereferences a
        // client that was not created.
        ASSERT_TRUE(client) << client.error().message;
        http = std::move(client).value();
    }

    ServerOutcome send(ServerRequest request) { return exchange(*http, request); }

    StandIn& standin = StandInEnvironment::standin();
    std::shared_ptr<platform::HttpClient> http;
};

struct Expected {
    std::optional<Json> body; // a success with this JSON, or else the error below
    ServerError::Kind kind = ServerError::Kind::Transport;
    std::string message;
};

// ok(nullptr) holds a JSON null, which is not the same as an empty optional: a 204 is still
// expected to be a success.
Expected ok(Json body)
{
    return {std::move(body), {}, {}};
}
Expected failed(ServerError::Kind kind, std::string message)
{
    return {std::nullopt, kind, std::move(message)};
}

TEST_F(ServerClient, JudgesEveryKindOfReply)
{
    using Kind = ServerError::Kind;
    const std::string refused(REFUSED_TEXT);
    // The padding alone is already 1024 bytes over the limit, whatever the JSON adds to it.
    const std::size_t over_cap = MAX_REPLY_BYTES + 1024;
    struct Case {
        const char* name;
        Json rule;
        Expected expected;
    };
    // The status chooses between success and the kind of error; the body supplies only the value
    // or the message. A 500 whose error.message is "Caiu." gives Refused with that text. A message
    // of 5 is not text, so REFUSED_TEXT takes its place, while "" is text and is kept.
    const Case cases[] = {
        {"200 with JSON", {{"status", 200}, {"json", {{"a", 1}}}}, ok({{"a", 1}})},
        {"204 with no body", {{"status", 204}}, ok(nullptr)},
        {"200 with HTML",
         {{"status", 200}, {"body", "<html>oi</html>"}, {"content_type", "text/html"}},
         ok(nullptr)},
        {"500 with a message",
         {{"status", 500}, {"json", {{"error", {{"message", "Caiu."}}}}}},
         failed(Kind::Refused, "Caiu.")},
        {"401 with a message",
         {{"status", 401}, {"json", {{"error", {{"message", "Saiu."}}}}}},
         failed(Kind::Unauthorized, "Saiu.")},
        {"message is a number",
         {{"status", 400}, {"json", {{"error", {{"message", 5}}}}}},
         failed(Kind::Refused, refused)},
        {"no error member",
         {{"status", 409}, {"json", {{"message", "x"}}}},
         failed(Kind::Refused, refused)},
        {"HTML error page",
         {{"status", 502}, {"body", "<h1>Bad gateway</h1>"}},
         failed(Kind::Refused, refused)},
        {"empty message",
         {{"status", 400}, {"json", {{"error", {{"message", ""}}}}}},
         failed(Kind::Refused, "")},
        {"large reply under the cap",
         {{"status", 200}, {"pad_bytes", 1024 * 1024}, {"json", {{"a", 1}}}},
         ok({{"a", 1}})},
        // Past the cap the body is unreadable: null, and the status still decides.
        {"200 past the cap",
         {{"status", 200}, {"pad_bytes", over_cap}, {"json", {{"a", 1}}}},
         ok(nullptr)},
        {"500 past the cap",
         {{"status", 500}, {"pad_bytes", over_cap}, {"json", {{"error", {{"message", "m"}}}}}},
         failed(Kind::Refused, refused)},
        // A limit that runs out after the head leaves a reply whose body counts as null.
        {"stalls after a 200 head",
         {{"hang_after_head", true}, {"status", 200}, {"json", {{"a", 1}}}},
         ok(nullptr)},
        {"stalls after a 401 head",
         {{"hang_after_head", true}, {"status", 401}, {"json", {{"error", {{"message", "m"}}}}}},
         failed(Kind::Unauthorized, refused)},
        {"never answers", {{"hang", true}}, failed(Kind::Transport, "")},
        {"closes without a reply", {{"drop", true}}, failed(Kind::Transport, "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so the rule of the case before has to go first.
        standin.reset();
        Json rule = c.rule;
        rule["path"] = "/judge";
        standin.script(rule);

        ServerRequest request = ServerRequest::make("/judge");
        // The cases that hang last until this limit. If no head has arrived by then the outcome is
        // Transport; after a head, the status received decides.
        request.timeout_ms = 1500;
        ServerOutcome outcome = send(request);
        if (c.expected.body) {
            // Fatal, because the next line reads a value that a failed outcome does not have. It
            // also ends the whole test, so later cases do not run.
            ASSERT_TRUE(outcome.ok()) << outcome.error().text();
            EXPECT_EQ(*outcome, *c.expected.body);
        } else {
            ASSERT_FALSE(outcome.ok()) << outcome->dump();
            const auto& error = outcome.error();
            EXPECT_EQ(error.kind, c.expected.kind);
            EXPECT_EQ(error.message, c.expected.message);
        }
    }
}

// libcurl used to send a request again on a fresh connection when the kept-alive one it
// reused was dropped without a reply: a sign-up or a deletion must reach the server once.
TEST_F(ServerClient, APostOnAReusedConnectionThatDropsIsSentOnce)
{
    standin.reset();
    // Warm the connection cache with a request that keeps its connection alive.
    (void)send(ServerRequest::make("/judge-warm"));
    standin.script(Json{{"path", "/judge-once"}, {"drop", true}});
    // Takes the warm-up request out of the log, so the count at the end covers only the POST.
    standin.clear_requests();

    ServerRequest request = ServerRequest::make("/judge-once", Json{{"a", 1}});
    request.timeout_ms = 3000;
    ServerOutcome outcome = send(request);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind, ServerError::Kind::Transport);
    // The Transport error would look the same after one attempt or two; only this count tells them
    // apart.
    EXPECT_EQ(standin.requests().size(), 1u);
}

TEST_F(ServerClient, SendsOnlyItsOwnTwoHeaders)
{
    // The stand-in refuses the unknown token; only what was sent matters here.
    (void)authed_request(*http, "tok-1", "/auth/devices", std::nullopt);
    (void)authed_request(*http, "tok-1", "/auth/profile", Json{{"name", " Ana "}, {"b", nullptr}});

    auto requests = standin.requests();
    // Fatal, since both entries are indexed below. The call with nullopt as its body must arrive
    // as a GET, the one with JSON as a POST.
    ASSERT_EQ(requests.size(), 2u);
    const auto& get = requests[0];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.body, "");
    EXPECT_EQ(get.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(get.header("Content-Type"), std::nullopt);

    const auto& post = requests[1];
    EXPECT_EQ(post.method, "POST");
    // Members are written in key order, so "b" comes before "name" although it was given last. The
    // null member is sent and the spaces in the name stay.
    EXPECT_EQ(post.body, R"({"b":null,"name":" Ana "})");
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    EXPECT_EQ(post.header("Authorization"), "Bearer tok-1");

    // Beyond the transport's own (host, length), nothing: no user agent, no Accept, no Expect.
    const std::set<std::string> allowed{"host", "authorization", "content-type", "content-length"};
    for (const auto& request : requests) {
        for (const auto& [name, value] : request.headers) {
            std::string lower;
            // Header names do not depend on case, so they are lowered before the lookup. The cast
            // to unsigned char is needed because tolower is undefined for negative values.
            for (char ch : name)
                lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_TRUE(allowed.count(lower)) << request.method << " sent " << name;
        }
    }
}

TEST_F(ServerClient, ATokenAHeaderCannotHoldIsNeverSent)
{
    // Each token holds a control character: line feed, carriage return, NUL, tab or DEL. The
    // length 7 is given because a string built from the bare literal would end at the NUL and be a
    // plain "abc".
    const std::string tokens[] = {"abc\ndef", "abc\r\nX-Injected: 1", std::string("abc\0def", 7),
                                  "a\tb", "a\x7f"};
    for (const auto& token : tokens) {
        auto reply = authed_request(*http, token, "/me", std::nullopt);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message, TRANSPORT_TEXT);
        // The text names no part of the token.
        EXPECT_EQ(reply.error().message.find("abc"), std::string::npos);
    }
    // The log is not cleared between tokens, so one check after the loop covers them all.
    EXPECT_TRUE(standin.requests().empty());
}

TEST_F(ServerClient, BaseAddressIsUsedAsItIs)
{
    {
        // No absolute address: nothing is sent.
        ScopedEnv empty("NIVORA_SERVER", "");
        auto reply = authed_request(*http, "t", "/me", std::nullopt);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message, TRANSPORT_TEXT);
        EXPECT_TRUE(standin.requests().empty());
    }
    {
        // The empty value was undone when its block ended. The client is still the one from SetUp,
        // so the address has to be read when a request is made.
        ScopedEnv slash("NIVORA_SERVER", standin.base_url() + "/");
        (void)authed_request(*http, "t", "/me", std::nullopt);
        auto requests = standin.requests();
        ASSERT_EQ(requests.size(), 1u);
        // The base address ends in "/" and the path starts with one; they are joined without
        // tidying, which gives "//me".
        EXPECT_EQ(requests[0].path, "//me");
    }
}

} // namespace
} // namespace nivora::account
