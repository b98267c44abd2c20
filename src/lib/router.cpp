/*
 * Looks up a command by name and hands its handler to the runtime as a task that owns the call and
 * its responder. Failures inside the handler, thrown or returned, reach the caller as a reply.
 */
#include "lib/router.hpp"

#include <exception>
#include <memory>

namespace nivora::lib {

// The keys are views, so the text behind each command name must outlive the router. Of two
// commands with the same name, the first one stays.
Router::Router(std::span<const Command> commands, Context context, platform::Runtime& runtime)
    : m_context(context), m_runtime(runtime)
{
    for (const Command& command : commands)
        m_commands.emplace(command.name, command);
}

bool Router::invoke(Call call, Respond respond)
{
    const std::string_view name = call.name;
    if (name.size() < MIN_COMMAND_NAME || name.size() > MAX_COMMAND_NAME) return false;
    auto it = m_commands.find(name);
    if (it == m_commands.end()) return false;

    const Handler& handler = it->second.handler;
    auto task = std::make_shared<std::pair<Call, Respond>>(std::move(call), std::move(respond));
    // The handler is copied into the task, but the context holds references, so the application
    // state and handle must outlive every running task.
    auto run = [context = m_context, handler, task]() noexcept {
        auto& [call, respond] = *task;
        Reply reply = Error{""};
        try {
            reply = handler(context, call);
        } catch (const std::exception& ex) {
            reply = Error{ex.what()};
        } catch (...) {
            reply = Error{"command failed"};
        }
        // Kept apart from the handler's try, so a throwing responder is not called a second time
        // with an error.
        try {
            respond(std::move(reply));
        } catch (...) {
            // The host's responder reports its own failures; nothing is left to answer.
        }
    };
    if (it->second.runs == Runs::OwnThread) {
        m_runtime.spawn_thread("command", std::move(run));
    } else {
        m_runtime.post(std::move(run));
    }
    return true;
}

void Router::dispatch(Call call, const Respond& respond)
{
    // Copied first, because the call is moved away before the not-found text needs its name.
    std::string name = call.name;
    if (!invoke(std::move(call), respond)) respond(Error{not_found(name)});
}

std::string Router::not_found(std::string_view name)
{
    return "Command " + std::string(name) + " not found";
}

} // namespace nivora::lib
