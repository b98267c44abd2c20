/*
 * Runs the back end inside the test process and turns its callback answers into plain return
 * values. The temporary home is built before the back end starts and removed after it is gone, by
 * member order. ok() and err() both go through call() and record a mismatch as a non-fatal
 * failure, so the test carries on with null or an empty string.
 */
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace nivora::test {

TestApp::TestApp()
{
    app::migrate_data();
    auto backend = app::Backend::start({});
    if (!backend) throw std::runtime_error("set-up failed: " + backend.error().message);
    m_backend = std::move(backend).value();
}

TestApp::~TestApp()
{
    if (m_backend) m_backend->drain();
}

lib::Reply TestApp::call(lib::Call call)
{
    std::promise<lib::Reply> answer;
    auto future = answer.get_future();
    // Copied now because call is moved from before the name is needed for the error.
    std::string name = call.name;
    // The callback holds answer by reference, so this frame must last until the reply is set;
    // get() below waits for that, without a time limit.
    bool taken = m_backend->invoke(
        std::move(call), [&answer](lib::Reply reply) { answer.set_value(std::move(reply)); });
    if (!taken) return Error{"Command " + name + " not found"};
    return future.get();
}

lib::Reply TestApp::call(const std::string& name, const Json& args)
{
    lib::Call call;
    call.name = name;
    call.args = args;
    return this->call(std::move(call));
}

Json TestApp::ok(const std::string& name, const Json& args)
{
    auto reply = call(name, args);
    if (!reply) {
        ADD_FAILURE() << name << " failed: " << reply.error().message;
        return nullptr;
    }
    // A reply holds parsed JSON, JSON text or bytes; only the first two can be returned here.
    if (auto* json = std::get_if<Json>(&*reply)) return *json;
    if (auto* text = std::get_if<JsonText>(&*reply)) {
        auto parsed =
            parse_json(text->text, MAX_JSON_DEPTH + 8); // the answer around a stored value
        if (parsed) return *parsed;
        ADD_FAILURE() << name << " answered text that is not JSON: " << parsed.error().message;
        return nullptr;
    }
    ADD_FAILURE() << name << " answered bytes";
    return nullptr;
}

std::string TestApp::err(const std::string& name, const Json& args)
{
    auto reply = call(name, args);
    if (reply) {
        ADD_FAILURE() << name << " succeeded where an error was expected";
        return "";
    }
    return reply.error().message;
}

} // namespace nivora::test
