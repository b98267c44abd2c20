#pragma once

#include "base/channel.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nivora::lib {

struct AppState;
using Bytes = std::vector<std::uint8_t>;

// One call of a command as a host (the window's bridge, the headless host) hands it over.
struct Call {
    std::string name;
    Json args = Json::object();                 // the JSON argument object
    std::optional<Bytes> body;                  // a raw body in place of args (doc_file_put)
    std::map<std::string, std::string> headers; // with a raw body; lower-case keys
    std::map<std::string, std::shared_ptr<Channel>> channels; // channel arguments, by key
};

// A command's answer: JSON, or raw bytes (doc_file).
using Answer = std::variant<Json, Bytes>;
using Reply = Result<Answer>;
using Responder = std::function<void(Reply)>;

// What the host lends to the few commands that need it rather than AppState.
struct AppHandle {
    // Shows a desktop notification; unset in hosts that have none.
    std::function<Result<void>(const std::string& title, const std::string& body)> notify;
};

struct Context {
    AppState& app;
    AppHandle& handle;
};

// Runs on a worker thread. Reads its arguments first (args.hpp), then does its work.
using Handler = Reply (*)(const Context& context, const Call& call);

struct Command {
    std::string_view name;
    Handler handler;
};

} // namespace nivora::lib
