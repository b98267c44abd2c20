#pragma once

#include "base/json.hpp"
#include "base/result.hpp"

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nivora::lib {

// A model provider the settings know. `api_key` is empty when there is none; in the stored
// text a non-empty key is held protected.
struct Provider {
    std::string id;
    std::string kind; // wire protocol: "anthropic" or "openai"; not restricted
    std::string name;
    std::string base_url;
    std::string api_key;

    bool operator==(const Provider&) const = default;
};

struct ModelRef {
    std::string provider_id;
    std::string model;

    bool operator==(const ModelRef&) const = default;
};

// US dollars per million tokens: input, then output.
using PricePair = std::array<double, 2>;
using ModelPrices = std::map<std::string, PricePair>;

// The user's settings, one JSON text under the kv key "settings". Fields are in the order of
// the written JSON.
struct Settings {
    std::vector<Provider> providers;
    ModelRef teacher;
    ModelRef vision;
    ModelPrices prices;
    Json tutor; // the front end's tutor preferences, never looked into; null when absent

    bool operator==(const Settings&) const = default;
};

constexpr std::string_view ANTHROPIC_BASE_URL = "https://api.anthropic.com";
constexpr std::string_view OLLAMA_BASE_URL = "http://localhost:11434/v1"; // Ollama's default port

// A fresh default record on every call.
Settings default_settings();
ModelPrices default_model_prices();

// Reads a record from a parsed JSON value (an object, or an array of the fields in order).
// The error is the reader's description: "missing field `teacher`", "invalid type: ...".
Result<Settings> read_settings(const Json& value);

// Reads a record from JSON text: one value, surrounding white space only, at most `max_depth`
// levels of nesting. Also refuses a field of Settings, of a Provider or of a ModelRef that
// occurs twice in its object ("duplicate field `teacher`"), which a parsed value no longer shows.
Result<Settings> read_settings_text(std::string_view text, int max_depth = MAX_JSON_DEPTH);

// The stored form: compact, every field in declaration order, `tutor` from its parsed value.
OrderedJson settings_to_json(const Settings& settings);
std::string write_settings(const Settings& settings);

} // namespace nivora::lib
