/*
 * Parses JSON text into a DOM and writes it back as compact text. A text first goes through a scan
 * that replaces unpaired surrogate escapes, then through nlohmann's SAX parser, whose events a
 * builder turns into nested values. The builder keeps a stack of the containers still open;
 * scalars and new containers go into the topmost one. A callback that answers false ends the
 * parse, and the entry point then tells a depth stop from a syntax error by asking the builder.
 */
#include "base/json.hpp"

#include "base/text.hpp"

#include <optional>

namespace nivora {
namespace {

// Builds the DOM like nlohmann's own parser, with a depth limit and a record of repeated keys.
class DomBuilder : public nlohmann::json_sax<Json> {
public:
    explicit DomBuilder(int max_depth) : m_max_depth(max_depth) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    // Runs before the member's value arrives, so contains() sees just the members already stored.
    // A key given three times is therefore recorded twice.
    bool key(string_t& key) override
    {
        Frame& frame = m_stack.back();
        if (frame.value->contains(key)) {
            m_result.duplicate_keys.emplace_back(pointer(), key);
        }
        frame.key = std::move(key);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override
    {
        // The reader quotes the token it stopped in, which may be a whole huge string.
        std::string_view text = ex.what();
        constexpr std::string_view LAST_READ = "last read: '";
        if (auto at = text.find(LAST_READ); at != std::string_view::npos) {
            at += LAST_READ.size();
            std::string_view token = text.substr(at);
            // The closing quote comes off before the token is shortened and is added again after
            // it; otherwise a short token would end in two.
            if (!token.empty() && token.back() == '\'') token.remove_suffix(1);
            m_error = std::string(text.substr(0, at)) + shorten(token, DESCRIBED_CHARACTERS) + "'";
        } else {
            m_error = std::string(text);
        }
        return false;
    }

    bool too_deep() const { return m_too_deep; }
    const std::string& error() const { return m_error; }
    ParsedJson take() { return std::move(m_result); }

private:
    struct Frame {
        Json* value;
        std::string key;
    };

    bool put(Json v)
    {
        if (m_stack.empty()) {
            m_result.value = std::move(v);
            return true;
        }
        Frame& frame = m_stack.back();
        if (frame.value->is_object()) {
            (*frame.value)[frame.key] = std::move(v);
        } else {
            frame.value->push_back(std::move(v));
        }
        return true;
    }

    // Makes room for a container in its parent and returns the address, so that children are
    // written in place. Those addresses stay valid because a parent gets no new member until the
    // child above it on the stack is closed.
    Json* slot_for_new()
    {
        if (m_stack.empty()) return &m_result.value;
        Frame& frame = m_stack.back();
        if (frame.value->is_object()) return &(*frame.value)[frame.key];
        frame.value->push_back(nullptr);
        return &frame.value->back();
    }

    bool open(Json container)
    {
        // Tested before anything is stored: with a limit of 1, the outermost array passes (0 + 1)
        // and one inside it is refused (1 + 1).
        if (static_cast<int>(m_stack.size()) + 1 > m_max_depth) {
            m_too_deep = true;
            return false;
        }
        Json* slot = slot_for_new();
        *slot = std::move(container);
        m_stack.push_back({slot, {}});
        return true;
    }

    bool close()
    {
        m_stack.pop_back();
        return true;
    }

    // Path of the innermost open container, so that frame's own key is left out. In
    // {"a":[0,{"b":1,"b":2}]} the second b gives "/a/1": the array already holds two elements, the
    // open object being the last. At the root the path is empty.
    std::string pointer() const
    {
        std::string out;
        for (std::size_t i = 0; i + 1 < m_stack.size(); ++i) {
            const Frame& frame = m_stack[i];
            out += '/';
            if (frame.value->is_object()) {
                for (char c : frame.key) {
                    if (c == '~')
                        out += "~0";
                    else if (c == '/')
                        out += "~1";
                    else
                        out += c;
                }
            } else {
                out += std::to_string(frame.value->size() - 1);
            }
        }
        return out;
    }

    int m_max_depth;
    bool m_too_deep = false;
    std::string m_error;
    std::vector<Frame> m_stack;
    ParsedJson m_result;
};

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-16 unit of a "\uXXXX" escape starting at `at`, or -1.
int escaped_unit(std::string_view text, std::size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hex_value(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool is_high_surrogate(int unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(int unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Text pulled out of PDFs reaches us through JSON.stringify, which writes a lone UTF-16
// surrogate as its escape; a strict lexer refuses those. Each unpaired surrogate escape inside
// a string becomes "\uFFFD"; everything else, well-formed pairs included, is left alone. Answers
// nothing when the text needs no change, so most texts are never copied.
std::optional<std::string> replace_lone_surrogates(std::string_view text)
{
    std::optional<std::string> out;
    std::size_t copied = 0; // text before this is already in `out`
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string) {
            if (c == '"') in_string = true;
            continue;
        }
        if (c == '"') {
            in_string = false;
            continue;
        }
        if (c != '\\') continue;
        const int unit = escaped_unit(text, i);
        if (unit < 0) {
            ++i; // the escaped character, whatever it is
            continue;
        }
        bool lone = false;
        if (is_high_surrogate(unit)) {
            // At the end of the text escaped_unit answers -1, so a high surrogate there counts as
            // lone. Of two high surrogates followed by a low one, only the first is replaced,
            // since the scan goes on at the second.
            if (is_low_surrogate(escaped_unit(text, i + 6))) {
                i += 11; // the pair stays as it is
                continue;
            }
            lone = true;
        } else {
            lone = is_low_surrogate(unit);
        }
        if (lone) {
            // The replacement is as long as the escape it replaces, six characters, so this one
            // reservation suffices and positions in parse errors still fit the caller's text.
            if (!out) out.emplace().reserve(text.size());
            out->append(text.substr(copied, i - copied));
            out->append("\\uFFFD");
            copied = i + 6;
        }
        i += 5;
    }
    if (out) out->append(text.substr(copied));
    return out;
}

} // namespace

Result<ParsedJson> parse_json_text(std::string_view text, int max_depth)
{
    // Has to live until the parse is done, because text may become a view into it.
    const std::optional<std::string> repaired = replace_lone_surrogates(text);
    if (repaired) text = *repaired;
    DomBuilder builder(max_depth);
    bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                              nlohmann::json::input_format_t::json, true, false);
    // Asked first: a depth stop also makes sax_parse answer false, but leaves no error text.
    if (builder.too_deep()) {
        return Error{"recursion limit exceeded"};
    }
    if (!ok) {
        return Error{builder.error().empty() ? std::string("invalid JSON") : builder.error()};
    }
    return builder.take();
}

Result<Json> parse_json(std::string_view text, int max_depth)
{
    // The list of repeated keys is dropped here, so the last value wins silently.
    auto parsed = parse_json_text(text, max_depth);
    if (!parsed) return std::move(parsed).error();
    return std::move(parsed->value);
}

std::string to_json_text(const Json& value)
{
    // -1 keeps the text on one line, and false leaves non-ASCII characters as UTF-8 instead of
    // escaping them.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_json_text(const OrderedJson& value)
{
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

} // namespace nivora
