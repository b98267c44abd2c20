#pragma once

#include "base/call.hpp"

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace nivora::lib {

struct AppState;
using nivora::Answer;
using nivora::Bytes;
using nivora::Call;
using nivora::Reply;
using nivora::Respond;

// What the host lends to the few commands that need it rather than AppState.
struct AppHandle {
    // Shows a desktop notification; unset in hosts that have none.
    std::function<Result<void>(const std::string& title, const std::string& body)> notify;
};

struct Context {
    AppState& app;
    AppHandle& handle;
};

// Reads its arguments first (args.hpp), then does its work. An area whose commands share state of
// its own (running streams, the current recording) binds it into the handler when src/app builds
// the table; the core never sees that state.
using Handler = std::function<Reply(const Context& context, const Call& call)>;

// Where a command runs. Anything that may wait on the network or on a long job takes a thread of
// its own, so that a slow peer never holds a worker of the shared pool.
enum class Runs { Pool, OwnThread };

struct Command {
    std::string_view name;
    Handler handler;
    Runs runs = Runs::Pool;
};

} // namespace nivora::lib
