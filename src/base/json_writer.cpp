#include "base/json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace nivora {
namespace {

// Length of the well-formed UTF-8 sequence at `at` (a byte of 0x80 or more), or 0. The same
// sequences the serialiser accepts: no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t utf8_sequence(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) -> unsigned {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0x100;
    };
    const auto tail = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80 && byte(i) < 0x100; };
    const unsigned lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned second = byte(1);
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return second >= low && second <= high && tail(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned second = byte(1);
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return second >= low && second <= high && tail(2) && tail(3) ? 4 : 0;
    }
    return 0;
}

// The escape the serialiser writes for an ASCII byte, or nothing when the byte goes as it is.
std::string_view short_escape(unsigned char c)
{
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        return {};
    }
}

bool is_plain(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

// Whether the eight bytes at `at` are all plain. The sums set a byte's high bit for a byte under
// 0x20, a quote, a backslash or a byte of 0x80 and more; borrows only run upwards from such a
// byte, so plain bytes are never taken for special, and the lowest special byte always is.
bool plain_word(std::string_view text, std::size_t at)
{
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    const std::uint64_t control = word - ONES * 0x20;
    const std::uint64_t quote = (word ^ (ONES * '"')) - ONES;
    const std::uint64_t backslash = (word ^ (ONES * '\\')) - ONES;
    return ((control | quote | backslash | word) & HIGHS) == 0;
}

// The end of the run from `at` that goes into JSON text as it is: printable ASCII other than a
// quote or a backslash, and well-formed UTF-8. Stops at a byte that needs an escape, at broken
// UTF-8, or at the end. Eight bytes at a time where it can; accented text has a letter of two
// bytes every few words, which the byte loop takes in its stride.
std::size_t text_run(std::string_view text, std::size_t at)
{
    constexpr std::size_t WORD = sizeof(std::uint64_t);
    while (at < text.size()) {
        while (at + WORD <= text.size() && plain_word(text, at))
            at += WORD;
        const std::size_t stop = std::min(text.size(), at + WORD);
        while (at < stop) {
            if (is_plain(text[at])) {
                ++at;
                continue;
            }
            if (static_cast<unsigned char>(text[at]) < 0x80) return at;
            const std::size_t length = utf8_sequence(text, at);
            if (length == 0) return at;
            at += length;
        }
    }
    return text.size();
}

// The byte a short escape ("\n" and the like) stands for, or -1 for any other letter.
int short_unescape(char kind)
{
    switch (kind) {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return -1;
    }
}

int lower_hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Checks one value of compact text against the serialiser's own form.
class WrittenCheck {
public:
    explicit WrittenCheck(std::string_view text) : m_text(text) {}

    bool whole() { return value(0) && m_at == m_text.size(); }

private:
    bool value(int depth)
    {
        if (m_at >= m_text.size()) return false;
        switch (m_text[m_at]) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"':
            return string(nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    bool object(int depth)
    {
        if (depth > MAX_JSON_DEPTH) return false;
        ++m_at;
        if (peek('}')) return true;
        std::string previous;
        std::string key;
        for (bool first = true;; first = false) {
            key.clear();
            if (!peek_is('"') || !string(&key)) return false;
            // Keys stored out of order or twice come back sorted and once: not this text.
            if (!first && !(previous < key)) return false;
            if (!peek(':') || !value(depth)) return false;
            if (peek('}')) return true;
            if (!peek(',')) return false;
            previous.swap(key);
        }
    }

    bool array(int depth)
    {
        if (depth > MAX_JSON_DEPTH) return false;
        ++m_at;
        if (peek(']')) return true;
        for (;;) {
            if (!value(depth)) return false;
            if (peek(']')) return true;
            if (!peek(',')) return false;
        }
    }

    // Decodes into `decoded` when it is given (object keys, which must be compared).
    bool string(std::string* decoded)
    {
        ++m_at;
        while (m_at < m_text.size()) {
            if (!decoded) {
                // The bulk of any stored text, up to the next escape or the string's end.
                m_at = text_run(m_text, m_at);
                if (m_at == m_text.size()) break;
            }
            const auto c = static_cast<unsigned char>(m_text[m_at]);
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (!escape(decoded)) return false;
                continue;
            }
            std::size_t length = 1;
            if (c >= 0x80) {
                length = utf8_sequence(m_text, m_at);
                if (length == 0) return false;
            }
            if (decoded) decoded->append(m_text.substr(m_at, length));
            m_at += length;
        }
        return false;
    }

    bool escape(std::string* decoded)
    {
        if (m_at + 1 >= m_text.size()) return false;
        const char kind = m_text[m_at + 1];
        if (kind == 'u') {
            if (m_at + 6 > m_text.size() || m_text[m_at + 2] != '0' || m_text[m_at + 3] != '0')
                return false;
            const int high = lower_hex(m_text[m_at + 4]);
            const int low = lower_hex(m_text[m_at + 5]);
            if (high < 0 || high > 1 || low < 0) return false;
            const auto unit = static_cast<unsigned char>(high * 16 + low);
            if (!short_escape(unit).empty()) return false; // written as "\n" and the like
            if (decoded) *decoded += static_cast<char>(unit);
            m_at += 6;
            return true;
        }
        const int means = short_unescape(kind);
        if (means < 0) return false; // "\/" and "\uXXXX" beyond control
        if (decoded) *decoded += static_cast<char>(means);
        m_at += 2;
        return true;
    }

    bool number()
    {
        const std::size_t start = m_at;
        if (peek_is('-')) ++m_at;
        const std::size_t digits = m_at;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9')
            ++m_at;
        if (m_at == digits) return false;
        if (m_text[digits] == '0' && m_at - digits > 1) return false; // not JSON at all
        if (m_at < m_text.size() &&
            (m_text[m_at] == '.' || m_text[m_at] == 'e' || m_text[m_at] == 'E'))
            return false; // a float comes back in the serialiser's shortest form
        const char* first = m_text.data() + start;
        const char* last = m_text.data() + m_at;
        if (digits > start) {
            // "-0" comes back as 0.
            if (m_at - digits == 1 && m_text[digits] == '0') return false;
            std::int64_t parsed = 0;
            return std::from_chars(first, last, parsed).ec == std::errc();
        }
        // Past these ranges the parser keeps a float.
        std::uint64_t parsed = 0;
        return std::from_chars(first, last, parsed).ec == std::errc();
    }

    bool literal(std::string_view word)
    {
        if (m_text.substr(m_at, word.size()) != word) return false;
        m_at += word.size();
        return true;
    }

    bool peek_is(char c) const { return m_at < m_text.size() && m_text[m_at] == c; }

    bool peek(char c)
    {
        if (!peek_is(c)) return false;
        ++m_at;
        return true;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace

JsonWriter::JsonWriter(SizeHint& hint) : m_hint(&hint)
{
    const std::size_t last = hint.bytes();
    m_text.reserve(last + last / 8); // room for some growth without another copy
}

JsonText JsonWriter::take()
{
    if (m_hint) m_hint->remember(m_text.size());
    return {std::move(m_text)};
}

void JsonWriter::separate()
{
    if (m_text.empty()) return;
    const char last = m_text.back();
    if (last != '{' && last != '[' && last != ':') m_text += ',';
}

void JsonWriter::begin_object()
{
    separate();
    m_text += '{';
}

void JsonWriter::begin_array()
{
    separate();
    m_text += '[';
}

void JsonWriter::key(std::string_view name)
{
    string(name);
    m_text += ':';
}

void JsonWriter::string(std::string_view value)
{
    separate();
    const std::size_t start = m_text.size();
    m_text += '"';
    std::size_t run = 0; // start of the bytes not yet copied
    for (std::size_t i = text_run(value, 0); i < value.size(); i = text_run(value, i)) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c >= 0x80) {
            // A run stops at a byte of 0x80 or more only where the UTF-8 is broken, which is
            // rare: the serialiser's own replacement rules write it.
            m_text.resize(start);
            m_text += to_json_text(Json(std::string(value)));
            return;
        }
        m_text.append(value.substr(run, i - run));
        if (auto escape = short_escape(c); !escape.empty()) {
            m_text += escape;
        } else {
            static constexpr char HEX[] = "0123456789abcdef";
            m_text += "\\u00";
            m_text += HEX[c >> 4];
            m_text += HEX[c & 0xF];
        }
        run = ++i;
    }
    m_text.append(value.substr(run));
    m_text += '"';
}

void JsonWriter::optional_string(const std::optional<std::string>& value)
{
    if (value)
        string(*value);
    else
        null();
}

void JsonWriter::integer(std::int64_t value)
{
    separate();
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_text.append(buffer, end);
}

void JsonWriter::null()
{
    separate();
    m_text += "null";
}

void JsonWriter::value(const Json& value)
{
    separate();
    m_text += to_json_text(value);
}

void JsonWriter::stored(std::string_view text)
{
    separate();
    if (is_written_json(text)) {
        m_text += text;
        return;
    }
    auto parsed = parse_json(text);
    m_text += parsed ? to_json_text(*parsed) : std::string("null");
}

bool is_written_json(std::string_view text)
{
    return WrittenCheck(text).whole();
}

} // namespace nivora
