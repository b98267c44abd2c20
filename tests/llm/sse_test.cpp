/*
 * Feeds SseParser directly, without a network, and compares the events it hands to its callback
 * with those expected. The shared cases run whole, cut at random places and cut at each byte,
 * since the result must not depend on how the bytes arrive. Two more tests cover a line that never
 * breaks and calls made after the stream has ended.
 */
#include "llm/sse.hpp"

#include <gtest/gtest.h>

#include <random>

#include "sse_cases.hpp"

namespace nivora::llm {
namespace {

using test::sse_cases;

// The events for `bytes` fed in pieces cut at `cuts` (ascending offsets), then the body's end.
std::vector<Json> parse(const std::string& bytes, const std::vector<std::size_t>& cuts)
{
    std::vector<Json> events;
    SseParser parser([&events](StreamEvent event) { events.push_back(to_json(event)); });
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        parser.feed(std::string_view(bytes).substr(from, cut - from));
        from = cut;
    }
    // The rest after the last cut, or the whole text when there are no cuts. finish then reports
    // the end of the body, which closes a reply that had no message_stop.
    parser.feed(std::string_view(bytes).substr(from));
    parser.finish();
    return events;
}

std::vector<std::size_t> random_cuts(std::size_t size, std::mt19937& random)
{
    std::vector<std::size_t> cuts;
    if (size < 2) return cuts;
    // Cuts lie strictly inside the text. Two may be equal, which feeds an empty piece.
    std::uniform_int_distribution<std::size_t> at(1, size - 1);
    for (int i = 0; i < 12; ++i)
        cuts.push_back(at(random));
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

TEST(SseParser, GivesTheEventsOfEachStreamWhateverTheChunking)
{
    // The fixed seed makes a failing cut come back on the next run.
    std::mt19937 random(20250601);
    for (const auto& c : sse_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.bytes, {}), c.events);
        for (int round = 0; round < 20; ++round)
            EXPECT_EQ(parse(c.bytes, random_cuts(c.bytes.size(), random)), c.events);
        // Leaves out the case of more than a megabyte, where single bytes would mean over a
        // million calls.
        if (c.bytes.size() < 4096) {
            std::vector<std::size_t> every_byte;
            for (std::size_t i = 1; i < c.bytes.size(); ++i)
                every_byte.push_back(i);
            EXPECT_EQ(parse(c.bytes, every_byte), c.events);
        }
    }
}

TEST(SseParser, LineWithoutBreakPastTheCapEndsTheStreamWithoutGrowing)
{
    std::vector<Json> events;
    SseParser parser([&events](StreamEvent event) { events.push_back(to_json(event)); });
    const std::string piece(64 * 1024, 'x');
    // Offers up to 40 pieces of 64 KiB, 2.5 MiB in all, but stops as soon as the parser says it
    // has ended.
    for (int i = 0; i < 40 && !parser.ended(); ++i)
        parser.feed(piece);
    parser.feed(test::data_line(test::delta_event("late")));
    parser.finish();
    EXPECT_EQ(events, std::vector<Json>{test::error("stream error: line too long")});
}

TEST(SseParser, ReadFailureAfterEndSendsNothingMore)
{
    std::vector<Json> events;
    SseParser parser([&events](StreamEvent event) { events.push_back(to_json(event)); });
    parser.feed(test::data_line(test::STOP));
    // The stream is already done, so neither the failure nor the finish may add an event.
    parser.fail("stream error: x");
    parser.finish();
    EXPECT_EQ(events, (std::vector<Json>{test::usage(0, 0, 0, 0), test::DONE}));
}

} // namespace
} // namespace nivora::llm
