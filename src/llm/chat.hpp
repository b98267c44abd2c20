#pragma once

#include "base/json.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nivora::llm {

// One content block of a message: text (optionally the end of a cacheable prefix) or an image
// as bare base64.
struct Part {
    enum class Kind { Text, Image };
    Kind kind = Kind::Text;
    std::string text; // Text
    bool cache = false;
    std::string media_type; // Image
    std::string data;
};

struct ChatMessage {
    std::string role; // passed on unchecked
    std::vector<Part> content;
};

// The `request` argument of llm_stream.
struct ChatRequest {
    std::string provider_id; // read and ignored: every call goes to the hosted service
    std::string model;
    std::string system;
    std::optional<Json> prompt; // a JSON null reads as absent
    std::vector<ChatMessage> messages;
    std::uint32_t max_tokens = 4096;
    bool cache_system = false;
};

// Strict readers: unknown keys are skipped; a null in an optional field other than `prompt` is
// a type error. The error is the reader's description.
Result<ChatRequest> read_chat_request(const Json& value);

// The hosted service's request body; the strings are moved out of `request`.
Json request_body(ChatRequest&& request);

// The counts of one call as the service reports them; an unreported count is 0.
struct Usage {
    std::uint64_t input = 0; // neither read from nor written to the prompt cache
    std::uint64_t output = 0;
    std::uint64_t cache_read = 0;
    std::uint64_t cache_write = 0;

    bool operator==(const Usage&) const = default;
};

// One event of a stream's channel: delta* then (usage, done) or error.
struct StreamEvent {
    enum class Kind { Delta, Usage, Done, Error };
    Kind kind = Kind::Done;
    std::string text; // the delta's text, or the error's message
    Usage usage;

    static StreamEvent delta(std::string text) { return {Kind::Delta, std::move(text), {}}; }
    static StreamEvent usage_of(Usage usage) { return {Kind::Usage, {}, usage}; }
    static StreamEvent done() { return {Kind::Done, {}, {}}; }
    static StreamEvent error(std::string message) { return {Kind::Error, std::move(message), {}}; }

    bool operator==(const StreamEvent&) const = default;
};

// The event as the channel carries it.
Json to_json(const StreamEvent& event);

} // namespace nivora::llm
