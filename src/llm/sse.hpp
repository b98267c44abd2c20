#pragma once

#include "llm/chat.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace nivora::llm {

// The hosted service's server-sent events, turned into stream events. Bytes come in chunks
// cut anywhere (inside "\r\n", a UTF-8 character or "data:"); the same bytes give the same
// events whatever the chunking. Once the reply has ended (done or error) nothing more is
// emitted. Free of the HTTP layer, so tests and the fuzzer feed it directly. One thread at a
// time.
class SseParser {
public:
    // A peer that never sends a line break must not grow the buffer without bound.
    static constexpr std::size_t MAX_LINE_BYTES = std::size_t{1024} * 1024;
    static constexpr std::string_view LINE_TOO_LONG = "stream error: line too long";

    using Emit = std::function<void(StreamEvent)>;

    explicit SseParser(Emit emit) : m_emit(std::move(emit)) {}

    // Handles every complete line of `chunk`; the unfinished tail waits for the next chunk.
    void feed(std::string_view chunk);
    // The body ended: an unfinished last line is dropped and the reply ends.
    void finish();
    // Ends the reply with an error event (a failed read), unless it has ended already.
    void fail(std::string message);

    bool ended() const { return m_ended; }

private:
    void handle_line(std::string_view line);
    void end_reply();

    Emit m_emit;
    std::string m_buffer; // only the unfinished tail between chunks
    Usage m_usage;
    bool m_ended = false;
};

} // namespace nivora::llm
