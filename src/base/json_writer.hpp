#pragma once

#include "base/json.hpp"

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

// Writes compact JSON text straight from records, byte for byte what to_json_text writes for the
// same tree. Callers give an object's keys in ascending byte order, the order Json keeps them in.
class JsonWriter {
public:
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

    void reserve(std::size_t size_bytes) { m_text.reserve(size_bytes); }
    JsonText take() { return {std::move(m_text)}; }

private:
    void separate();

    std::string m_text;
};

// True when `text` is one JSON value exactly as to_json_text would write it after parse_json:
// compact, object keys unique and ascending, strings valid UTF-8 with only the escapes the writer
// uses, integers in range. Numbers with a fraction or exponent answer false, and so does anything
// deeper than MAX_JSON_DEPTH, so false only means "rebuild it".
bool is_written_json(std::string_view text);

} // namespace nivora
