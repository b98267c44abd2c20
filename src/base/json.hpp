#pragma once

#include "base/result.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nivora {

using Json = nlohmann::json;                // objects keep keys in ascending byte order
using OrderedJson = nlohmann::ordered_json; // objects keep insertion (record field) order

// Nesting limit for every JSON text that comes from outside, against stack exhaustion.
constexpr int MAX_JSON_DEPTH = 128;

// How much of a rejected value an error text quotes, the parser's and the readers'.
constexpr std::size_t DESCRIBED_CHARACTERS = 200;

struct ParsedJson {
    Json value;
    // Keys that appeared more than once in one object: (JSON pointer of that object, key).
    // The DOM keeps the last value; record readers use this to refuse duplicate fields.
    std::vector<std::pair<std::string, std::string>> duplicate_keys;
};

// One JSON value with surrounding white space only. max_depth counts the outermost container
// as 1. The error text is the parser's description. A "\uXXXX" escape of an unpaired UTF-16
// surrogate reads as U+FFFD instead of failing the whole text.
Result<ParsedJson> parse_json_text(std::string_view text, int max_depth = MAX_JSON_DEPTH);
Result<Json> parse_json(std::string_view text, int max_depth = MAX_JSON_DEPTH);

// Compact text; invalid UTF-8 in strings is replaced rather than thrown on.
std::string to_json_text(const Json& value);
std::string to_json_text(const OrderedJson& value);

} // namespace nivora
