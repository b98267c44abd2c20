#pragma once

#include "base/channel.hpp"
#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace nivora {

using Bytes = std::vector<std::uint8_t>;

// One call of a command as a host (the window's bridge, the headless host) hands it over.
struct Call {
    std::string name;
    Json args = Json::object();                 // the JSON argument object, channels taken out
    std::optional<Bytes> body;                  // a raw body in place of args (doc_file_put)
    std::map<std::string, std::string> headers; // with a raw body; lower-case names
    std::map<std::string, std::shared_ptr<Channel>> channels; // channel arguments, by key
};

// A command's answer: JSON, raw bytes (doc_file), or JSON already written out (large lists).
using Answer = std::variant<Json, Bytes, JsonText>;
using Reply = Result<Answer>;
// Answers a call; callable once, from any thread. An error's text reaches the caller unchanged.
using Respond = std::function<void(Reply)>;

} // namespace nivora
