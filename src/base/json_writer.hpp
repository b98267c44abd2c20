#pragma once

#include "base/json.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nivora {

// An answer already written as compact JSON text, exactly what to_json_text gives for its value.
// Large answers go to the hosts this way: no tree is built and none is copied.
struct JsonText {
    std::string text;
};

// The size of the last answer of one kind. The next one reserves about that much at once rather
// than growing through a dozen copies of a text of megabytes.
class SizeHint {
public:
    std::size_t bytes() const { return m_bytes.load(std::memory_order_relaxed); }
    void remember(std::size_t bytes) { m_bytes.store(bytes, std::memory_order_relaxed); }

private:
    std::atomic<std::size_t> m_bytes{0};
};

// Writes compact JSON text straight from records, byte for byte what to_json_text writes for the
// same tree. Callers give an object's keys in ascending byte order, the order Json keeps them in.
class JsonWriter {
public:
    JsonWriter() = default;
    explicit JsonWriter(SizeHint& hint);

    void begin_object();
    void end_object() { m_text += '}'; }
    void begin_array();
    void end_array() { m_text += ']'; }
    void key(std::string_view name);

    void string(std::string_view value);
    void optional_string(const std::optional<std::string>& value);
    void integer(std::int64_t value);
    void null();
    void value(const Json& value);
    // Stored JSON text read back: spliced in when it is already in the form to_json_text writes,
    // else parsed and written again; a text that does not parse is null.
    void stored(std::string_view text);

    JsonText take();

private:
    void separate();

    std::string m_text;
    SizeHint* m_hint = nullptr;
};

// True when `text` is one JSON value exactly as to_json_text would write it after parse_json:
// compact, object keys unique and ascending, strings valid UTF-8 with only the escapes the writer
// uses, integers in range. Numbers with a fraction or exponent answer false, and so does anything
// deeper than MAX_JSON_DEPTH, so false only means "rebuild it".
bool is_written_json(std::string_view text);

} // namespace nivora
