// libFuzzer over the event-stream parser: the first bytes choose where the rest is cut into
// chunks. Any bytes give events or skips; the events are the same as for the uncut bytes, and
// nothing follows a done or an error.

#include "llm/sse.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

using nivora::llm::SseParser;
using nivora::llm::StreamEvent;

std::vector<StreamEvent> parse(std::string_view bytes, std::string_view cuts)
{
    std::vector<StreamEvent> events;
    SseParser parser([&events](StreamEvent event) {
        const bool ended = !events.empty() && (events.back().kind == StreamEvent::Kind::Done ||
                                               events.back().kind == StreamEvent::Kind::Error);
        if (ended) std::abort(); // an event after the end
        events.push_back(std::move(event));
    });
    std::size_t at = 0;
    for (unsigned char step : cuts) {
        const std::size_t size = std::min<std::size_t>(step, bytes.size() - at);
        parser.feed(bytes.substr(at, size));
        at += size;
    }
    parser.feed(bytes.substr(at));
    parser.finish();
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte says how many cut lengths follow; the rest is the body.
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) return 0;
    const std::size_t cut_count =
        std::min<std::size_t>(static_cast<unsigned char>(input[0]), input.size() - 1);
    const std::string_view cuts = input.substr(1, cut_count);
    const std::string_view body = input.substr(1 + cut_count);

    const auto whole = parse(body, {});
    if (parse(body, cuts) != whole) std::abort(); // the chunking changed the events
    if (whole.empty() || (whole.back().kind != StreamEvent::Kind::Done &&
                          whole.back().kind != StreamEvent::Kind::Error)) {
        std::abort(); // every reply ends
    }
    return 0;
}
