#pragma once

#include "lib/command.hpp"
#include "platform/runtime.hpp"

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nivora::lib {

// Maps a command name to its handler, byte for byte, and runs the command as a task on the
// runtime. The table is fixed for the router's life.
class Router {
public:
    Router(std::span<const Command> commands, Context context, platform::Runtime& runtime);

    // Answers false, and starts nothing, when `call.name` is not a command of the table; the
    // host then rejects the call with not_found(). Otherwise the command runs on a pool worker
    // (or on a thread of its own, for Runs::OwnThread) and `respond` is called exactly once, from
    // that thread. Never blocks.
    bool invoke(Call call, Respond respond);

    // invoke(), answering an unknown name with the not-found text.
    void dispatch(Call call, const Respond& respond);

    static std::string not_found(std::string_view name);

private:
    std::unordered_map<std::string_view, Command> m_commands;
    Context m_context;
    platform::Runtime& m_runtime;
};

// The shortest and longest command names; a name outside them is not looked up.
constexpr std::size_t MIN_COMMAND_NAME = 6;
constexpr std::size_t MAX_COMMAND_NAME = 23;

} // namespace nivora::lib
