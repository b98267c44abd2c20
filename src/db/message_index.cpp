#include "db/message_index.hpp"

#include <cstdint>

namespace nivora::db {
namespace {

// Unicode White_Space; the program's texts are UTF-8.
bool is_white_space(std::uint32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length of the white-space character at `text`'s start, or 0.
std::size_t leading_space(std::string_view text)
{
    if (text.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return is_white_space(b0) ? 1 : 0;
    std::size_t length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (length == 0 || length > text.size()) return 0;
    std::uint32_t c = b0 & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    constexpr std::uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < SMALLEST[length]) return 0; // an overlong form is not a character
    return is_white_space(c) ? length : 0;
}

// Length of the white-space character that ends `text`, or 0.
std::size_t trailing_space(std::string_view text)
{
    std::size_t start = text.size();
    for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
        start = text.size() - back;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
    }
    const std::size_t length = leading_space(text.substr(start));
    return start + length == text.size() ? length : 0;
}

std::string_view trim(std::string_view text)
{
    while (std::size_t n = leading_space(text))
        text.remove_prefix(n);
    while (std::size_t n = trailing_space(text))
        text.remove_suffix(n);
    return text;
}

std::string_view string_member(const Json& body, const char* name)
{
    if (!body.is_object()) return {};
    const auto found = body.find(name);
    if (found == body.end() || !found->is_string()) return {};
    return found->get_ref<const std::string&>();
}

// What a question block leaves of itself: its prompt, then a blank and each option.
void append_question(std::string& out, std::string_view json_text)
{
    auto parsed = parse_json(json_text);
    if (!parsed || !parsed->is_object()) return;
    const Json& question = *parsed;
    out += string_member(question, "prompt");
    const auto options = question.find("options");
    if (options == question.end() || !options->is_array()) return;
    for (const auto& option : *options) {
        out += ' ';
        if (option.is_string()) out += option.get_ref<const std::string&>();
    }
}

// Cuts every block that opens with "```zw-"; the cut positions are all ASCII, so no UTF-8
// character is split.
std::string reduce_reply_blocks(std::string_view text)
{
    constexpr std::string_view OPEN = "```zw-";
    constexpr std::string_view FENCE = "```";
    constexpr std::string_view QUESTION = "zw-question";

    std::string out;
    std::string_view rest = text;
    for (;;) {
        const auto open = rest.find(OPEN);
        if (open == std::string_view::npos) {
            out += rest;
            return out;
        }
        out += rest.substr(0, open);
        const std::string_view block = rest.substr(open + FENCE.size()); // starts at "zw-"
        const auto close = block.find(FENCE);
        const std::string_view content = block.substr(0, close);
        const auto line_break = content.find('\n');
        const std::string_view head = content.substr(0, line_break);
        const std::string_view json_text = line_break == std::string_view::npos
                                               ? std::string_view()
                                               : content.substr(line_break + 1);
        if (head.starts_with(QUESTION)) append_question(out, json_text);
        // An unclosed block takes the rest of the text with it.
        if (close == std::string_view::npos) return out;
        rest = block.substr(close + FENCE.size());
    }
}

} // namespace

std::string message_search_text(std::string_view role, const Json& body)
{
    if (!body.is_object()) return {};
    const auto hidden = body.find("hidden");
    if (hidden != body.end() && hidden->is_boolean() && hidden->get<bool>()) return {};

    std::string text;
    if (role == "user") {
        text.append(string_member(body, "text"));
        text += ' ';
        text.append(string_member(body, "inkTranscript"));
    } else {
        text = reduce_reply_blocks(string_member(body, "text"));
    }
    return std::string(trim(text));
}

Result<void> index_message(Connection& connection, std::string_view id, std::string_view role,
                           const Json& body)
{
    auto removed = connection.execute("DELETE FROM msg_fts WHERE msg_id = ?1", id);
    if (!removed) return std::move(removed).error();
    const std::string text = message_search_text(role, body);
    if (text.empty()) return {};
    auto inserted =
        connection.execute("INSERT INTO msg_fts(text, msg_id) VALUES (?1, ?2)", text, id);
    if (!inserted) return std::move(inserted).error();
    return {};
}

} // namespace nivora::db
