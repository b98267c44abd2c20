#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <stdlib.h>

namespace nivora::test {

TempHome::TempHome()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "nivora-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
    std::filesystem::create_directories(data_home());
    std::filesystem::create_directories(config_home());
    setenv("XDG_DATA_HOME", data_home().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
    setenv("NIVORA_KEYRING", "file", 1);
}

TempHome::~TempHome()
{
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
}

TestApp::TestApp()
{
    app::migrate_data();
    auto core = app::Core::start({});
    if (!core) throw std::runtime_error("set-up failed: " + core.error().message);
    m_core = std::move(core).value();
}

TestApp::~TestApp()
{
    if (m_core) m_core->drain();
}

lib::Reply TestApp::call(lib::Call call)
{
    std::promise<lib::Reply> answer;
    auto future = answer.get_future();
    std::string name = call.name;
    bool taken = m_core->invoke(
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
    if (auto* json = std::get_if<Json>(&*reply)) return *json;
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
