/*
 * Turns the JSON argument of a chat call into a ChatRequest, that request into the service's body,
 * and stream events into channel JSON. Reading is table-driven: each reader builds an array of
 * Fields whose setters write straight into the struct being filled, and read_record runs them, so
 * nested messages and parts go through the same mechanism. The first failure leaves by TRY and the
 * half-filled struct is discarded. request_body then consumes the request.
 */
#include "llm/chat.hpp"

#include "base/json_read.hpp"

#include <limits>
#include <utility>

namespace nivora::llm {
namespace {

using json_read::Field;

// Failure is sorted into two kinds: -1 is an integer that does not fit, so it is an invalid value,
// while 1.5 or a string is an invalid type. 4294967296 passes the 64-bit read and is stopped by
// the range check below, so the final cast cannot truncate.
Result<std::uint32_t> as_u32(const Json& value)
{
    // Only a JSON integer: a fraction or an exponent form parses as a float and is refused.
    auto wide = json_read::as_u64(value);
    if (!wide) {
        if (!value.is_number_integer()) return json_read::invalid_type(value, "u32");
        return json_read::invalid_value(value, "u32");
    }
    if (*wide > std::numeric_limits<std::uint32_t>::max())
        return json_read::invalid_value(value, "u32");
    return static_cast<std::uint32_t>(*wide);
}

// The setter keeps a reference to `out`, so the Field must not outlive the struct it fills. `out`
// is assigned only once the value has proved to be a string.
Field string_field(std::string_view name, bool required, std::string& out)
{
    return {name, required, [&out](const Json& v) -> Result<void> {
                out = TRY(json_read::as_string(v));
                return {};
            }};
}

Field bool_field(std::string_view name, bool& out)
{
    return {name, false, [&out](const Json& v) -> Result<void> {
                out = TRY(json_read::as_bool(v));
                return {};
            }};
}

// The tag is checked before anything else because it decides which fields are required. `value`
// still holds "type" when read_record sees it; that works because unknown keys are skipped.
Result<Part> read_part(const Json& value)
{
    if (!value.is_object()) return json_read::invalid_type(value, "internally tagged enum Part");
    auto tag = value.find("type");
    if (tag == value.end()) return json_read::missing_field("type");
    if (!tag->is_string()) return json_read::invalid_type(*tag, "variant identifier");

    Part part;
    const auto& name = tag->get_ref<const std::string&>();
    if (name == "text") {
        part.kind = Part::Kind::Text;
        Field fields[] = {string_field("text", true, part.text), bool_field("cache", part.cache)};
        TRY(json_read::read_record(value, "Text", fields));
        return part;
    }
    if (name == "image") {
        part.kind = Part::Kind::Image;
        // No `cache` field here: on an image the key is skipped as unknown and part.cache stays
        // false.
        Field fields[] = {string_field("media_type", true, part.media_type),
                          string_field("data", true, part.data)};
        TRY(json_read::read_record(value, "Image", fields));
        return part;
    }
    return Error{"unknown variant " + to_json_text(*tag) + ", expected `text` or `image`"};
}

Result<ChatMessage> read_message(const Json& value)
{
    ChatMessage message;
    Field fields[] = {string_field("role", true, message.role),
                      {"content", true, [&message](const Json& v) -> Result<void> {
                           message.content = TRY(json_read::as_vector<Part>(v, read_part));
                           return {};
                       }}};
    TRY(json_read::read_record(value, "ChatMessage", fields));
    return message;
}

Json cache_mark()
{
    return Json{{"type", "ephemeral"}};
}

// Consumes the part's strings, which for an image may be large.
Json block_of(Part&& part)
{
    if (part.kind == Part::Kind::Image) {
        return Json{{"type", "image"},
                    {"source",
                     {{"type", "base64"},
                      {"media_type", std::move(part.media_type)},
                      {"data", std::move(part.data)}}}};
    }
    Json block{{"type", "text"}, {"text", std::move(part.text)}};
    if (part.cache) block["cache_control"] = cache_mark();
    return block;
}

} // namespace

Result<ChatRequest> read_chat_request(const Json& value)
{
    ChatRequest request;
    Field fields[] = {
        string_field("provider_id", true, request.provider_id),
        string_field("model", true, request.model),
        string_field("system", false, request.system),
        {"prompt", false,
         [&request](const Json& v) -> Result<void> {
             // Kept as it came, whatever its JSON shape; a null leaves the optional empty, so
             // request_body adds no key for it.
             if (!v.is_null()) request.prompt = v;
             return {};
         }},
        {"messages", true,
         [&request](const Json& v) -> Result<void> {
             request.messages = TRY(json_read::as_vector<ChatMessage>(v, read_message));
             return {};
         }},
        {"max_tokens", false,
         [&request](const Json& v) -> Result<void> {
             request.max_tokens = TRY(as_u32(v));
             return {};
         }},
        bool_field("cache_system", request.cache_system),
    };
    TRY(json_read::read_record(value, "ChatRequest", fields));
    return request;
}

// provider_id is not written to the body. Order is kept for messages and for the parts within
// each, and a message without parts still goes out with an empty array.
Json request_body(ChatRequest&& request)
{
    Json messages = Json::array();
    for (ChatMessage& message : request.messages) {
        Json content = Json::array();
        for (Part& part : message.content)
            content.push_back(block_of(std::move(part)));
        messages.push_back(
            Json{{"role", std::move(message.role)}, {"content", std::move(content)}});
    }
    Json body{{"model", std::move(request.model)},
              {"max_tokens", request.max_tokens},
              {"messages", std::move(messages)},
              {"stream", true}};
    // An empty system text leaves the key out altogether.
    if (!request.system.empty()) {
        if (request.cache_system) {
            // The cache mark belongs to a content block, so a cached system text has to be sent as
            // a one-element array of blocks; a plain string would have nowhere to carry it.
            body["system"] = Json::array({Json{{"type", "text"},
                                               {"text", std::move(request.system)},
                                               {"cache_control", cache_mark()}}});
        } else {
            body["system"] = std::move(request.system);
        }
    }
    if (request.prompt) body["nivora_prompt"] = std::move(*request.prompt);
    return body;
}

Json to_json(const StreamEvent& event)
{
    switch (event.kind) {
    case StreamEvent::Kind::Delta:
        return Json{{"type", "delta"}, {"text", event.text}};
    case StreamEvent::Kind::Usage:
        return Json{{"type", "usage"},
                    {"input", event.usage.input},
                    {"output", event.usage.output},
                    {"cache_read", event.usage.cache_read},
                    {"cache_write", event.usage.cache_write}};
    case StreamEvent::Kind::Done:
        return Json{{"type", "done"}};
    case StreamEvent::Kind::Error:
        // Error shares the return after the switch, which gives the function a result on every
        // path.
        break;
    }
    return Json{{"type", "error"}, {"message", event.text}};
}

} // namespace nivora::llm
