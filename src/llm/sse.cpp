/*
 * Cuts a byte stream into lines and turns the data lines into stream events. feed joins a tail
 * kept from the previous chunk with its continuation and hands complete lines to handle_line,
 * which emits text at once but only gathers token counts in m_usage. Those go out in end_reply,
 * just before done. m_ended is the shared gate: it is set before the closing events are emitted,
 * and feed, finish and fail do nothing after that.
 */
#include "llm/sse.hpp"

#include "base/text.hpp"
#include "base/unicode.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace nivora::llm {
namespace {

constexpr std::string_view DATA_FIELD = "data:";
constexpr std::string_view PROVIDER_ERROR = "provider error";

// The member at a path of object keys, or null when a step is missing or not an object.
const Json* member_at(const Json& value, std::initializer_list<std::string_view> keys)
{
    // The result points into `value` and is good only while that lives.
    const Json* at = &value;
    for (std::string_view key : keys) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(key);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

// A non-negative JSON integer at the path, else nothing.
std::optional<std::uint64_t> count_at(const Json& value,
                                      std::initializer_list<std::string_view> keys)
{
    const Json* count = member_at(value, keys);
    if (!count) return std::nullopt;
    // Tested first because a count above the signed 64-bit maximum would turn negative in the
    // signed read below.
    if (count->is_number_unsigned()) return count->get<std::uint64_t>();
    if (count->is_number_integer() && count->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(count->get<std::int64_t>());
    return std::nullopt;
}

std::string error_message(const Json& error)
{
    if (error.is_object()) {
        auto message = error.find("message");
        if (message != error.end() && message->is_string()) return message->get<std::string>();
    }
    return std::string(PROVIDER_ERROR);
}

} // namespace

void SseParser::feed(std::string_view chunk)
{
    if (m_ended) return;
    // Lines wholly inside the chunk are handled in place; only a tail is ever copied.
    std::string_view rest = chunk;
    if (!m_buffer.empty()) {
        const auto newline = rest.find('\n');
        if (newline == std::string_view::npos) {
            // Checked before appending, so the buffer never exceeds the cap. With 1048000 bytes
            // held, 576 more without a line break still fit and 577 end the reply with an error.
            if (m_buffer.size() + rest.size() > MAX_LINE_BYTES)
                return fail(std::string(LINE_TOO_LONG));
            m_buffer.append(rest);
            return;
        }
        if (m_buffer.size() + newline > MAX_LINE_BYTES) return fail(std::string(LINE_TOO_LONG));
        m_buffer.append(rest.substr(0, newline));
        rest.remove_prefix(newline + 1);
        // Moved out first, since handling the line can end the reply and clear m_buffer while the
        // line is still being read.
        std::string line = std::move(m_buffer);
        m_buffer.clear();
        handle_line(line);
    }
    // A handled line may end the reply; whatever follows it in the chunk is then dropped.
    while (!m_ended) {
        const auto newline = rest.find('\n');
        if (newline == std::string_view::npos) break;
        if (newline > MAX_LINE_BYTES) return fail(std::string(LINE_TOO_LONG));
        handle_line(rest.substr(0, newline));
        rest.remove_prefix(newline + 1);
    }
    if (m_ended) return;
    if (rest.size() > MAX_LINE_BYTES) return fail(std::string(LINE_TOO_LONG));
    m_buffer.assign(rest);
}

void SseParser::finish()
{
    if (m_ended) return;
    m_buffer.clear();
    end_reply();
}

void SseParser::fail(std::string message)
{
    if (m_ended) return;
    m_ended = true;
    m_buffer.clear();
    m_emit(StreamEvent::error(std::move(message)));
}

// Callers make sure the reply has not ended yet; there is no check here.
void SseParser::end_reply()
{
    m_ended = true;
    m_emit(StreamEvent::usage_of(m_usage));
    m_emit(StreamEvent::done());
}

void SseParser::handle_line(std::string_view line)
{
    // The whole line is checked: a chunk may have split a character.
    if (!is_valid_utf8(line)) return;
    while (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // Blank lines and other fields are skipped; the event's kind is taken from the JSON itself. A
    // line shorter than the prefix simply compares unequal.
    if (line.substr(0, DATA_FIELD.size()) != DATA_FIELD) return;
    const std::string_view payload = skip_unicode_space(line.substr(DATA_FIELD.size()));
    // Not valid JSON, so it has to be recognised before parsing.
    if (payload == "[DONE]") return end_reply();

    auto parsed = parse_json(payload);
    // An unreadable payload is skipped and the stream goes on.
    if (!parsed || !parsed->is_object()) return;
    const Json& event = *parsed;
    // Looked for before the type, so an error ends the reply whatever kind of event carries it.
    if (auto error = event.find("error"); error != event.end()) return fail(error_message(*error));

    auto type = event.find("type");
    if (type == event.end() || !type->is_string()) return;
    const auto& name = type->get_ref<const std::string&>();
    if (name == "message_start") {
        // A second message_start replaces all three.
        m_usage.input = count_at(event, {"message", "usage", "input_tokens"}).value_or(0);
        m_usage.cache_read =
            count_at(event, {"message", "usage", "cache_read_input_tokens"}).value_or(0);
        m_usage.cache_write =
            count_at(event, {"message", "usage", "cache_creation_input_tokens"}).value_or(0);
    } else if (name == "message_delta") {
        // The count replaces the last one and is not added: 10 and then 25 give 25. An event
        // without it keeps the earlier value.
        if (auto output = count_at(event, {"usage", "output_tokens"})) m_usage.output = *output;
    } else if (name == "content_block_delta") {
        const Json* text = member_at(event, {"delta", "text"});
        // Deltas that carry no text are ignored.
        if (text && text->is_string()) m_emit(StreamEvent::delta(text->get<std::string>()));
    } else if (name == "message_stop") {
        end_reply();
    }
}

} // namespace nivora::llm
