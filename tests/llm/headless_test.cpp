// A stream as a script meets it: the headless host driven line by line against the stand-in.

#include "llm/fixture.hpp"
#include "support/headless.hpp"

#include "sse_cases.hpp"

namespace nivora::llm {
namespace {

using nivora::test::HeadlessHost;
using nivora::test::request;

// Tells the two kinds of line apart: an event line has "channel" and "msg", while a command's
// answer has "ok". A stream ends with an event of type done or error.
class HeadlessStream : public test::SignedIn {
protected:
    static bool is_event(const Json& line) { return line.contains("channel"); }
    static bool ends(const Json& line)
    {
        return is_event(line) && (line["msg"]["type"] == "done" || line["msg"]["type"] == "error");
    }
};

TEST_F(HeadlessStream, AnswersTheIdThenEachEventInOrder)
{
    // Chunks of 7 bytes cut the reply inside its lines, so events have to be put together from
    // several reads.
    queue_stream({{"body", test::normal_reply()}, {"chunk_bytes", 7}});
    HeadlessHost host;
    host.write(request(1, "llm_stream",
                       {{"request", test::text_request()}, {"onEvent", {{"$channel", true}}}}));
    auto lines = host.read_until(ends);
    ASSERT_FALSE(lines.empty());
    std::vector<Json> events;
    std::optional<std::string> id;
    for (const Json& line : lines) {
        // Event lines carry the id of the request that opened the stream, just as its answer does.
        EXPECT_EQ(line["id"], 1);
        if (is_event(line)) {
            EXPECT_EQ(line["channel"], "onEvent");
            events.push_back(line["msg"]);
        } else {
            id = line["ok"].get<std::string>();
        }
    }
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 36u);
    EXPECT_EQ(events, (std::vector<Json>{test::delta("Olá, "), test::delta("mundo ✓"),
                                         test::usage(10, 5, 3, 2), test::DONE}));
    EXPECT_EQ(host.finish(), 0) << host.stderr_text();
}

TEST_F(HeadlessStream, NothingFollowsTheCancelAnswer)
{
    std::string body;
    for (int i = 0; i < 300; ++i)
        body += test::data_line(test::delta_event("p" + std::to_string(i)));
    // Each line is longer than 60 bytes, so the body takes over 300 chunks. With 30 ms for each
    // that is more than nine seconds, so the stream is still running when it is cancelled and
    // during the quiet check.
    queue_stream({{"body", body}, {"chunk_bytes", 60}, {"delay_ms", 30}});
    HeadlessHost host;
    host.write(request(1, "llm_stream",
                       {{"request", test::text_request()}, {"onEvent", {{"$channel", true}}}}));
    std::string id;
    bool delta_seen = false;
    // Reads until both the stream id and a first event are in, in whichever order they come.
    host.read_until([&](const Json& line) {
        if (line.contains("ok")) id = line["ok"].get<std::string>();
        if (is_event(line)) delta_seen = true;
        return !id.empty() && delta_seen;
    });
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(delta_seen);

    host.write(request(2, "llm_cancel", {{"streamId", id}}));
    // Events may still arrive ahead of the cancel's answer. This read consumes them, so the next
    // one starts right after that answer.
    auto upto_answer = host.read_until([](const Json& line) { return line["id"] == 2; });
    ASSERT_FALSE(upto_answer.empty());
    EXPECT_EQ(upto_answer.back(), (Json{{"id", 2}, {"ok", nullptr}}));
    // Two seconds of quiet: no event line after the cancel's answer.
    auto after = host.read_until([](const Json&) { return true; }, std::chrono::seconds(2));
    EXPECT_TRUE(after.empty()) << Json(after).dump();
    EXPECT_TRUE(nivora::test::wait_until(
        [&] {
            auto streams = standin.control("GET", "/hosted/streams")["streams"];
            return streams.size() == 1 && streams[0]["outcome"] == "client_closed";
        },
        std::chrono::seconds(2)));
    EXPECT_EQ(host.finish(), 0) << host.stderr_text();
}

} // namespace
} // namespace nivora::llm
