#pragma once

#include "app/backend.hpp"
#include "base/json.hpp"
#include "lib/command.hpp"
#include "support/temp_home.hpp"

#include <memory>
#include <string>

namespace nivora::test {

// The real back end on a TempHome: the set-up step and the router, called by name.
class TestApp {
public:
    TestApp(); // runs the data move and the set-up step; fails the test when set-up fails
    ~TestApp();

    TempHome& home() { return m_home; }
    app::Backend& backend() { return *m_backend; }

    // Runs one command through the router and waits for its answer.
    lib::Reply call(const std::string& name, const Json& args = Json::object());
    lib::Reply call(lib::Call call);
    // The answer's JSON, or the error text prefixed with "ERR: ", for compact assertions.
    Json ok(const std::string& name, const Json& args = Json::object());
    std::string err(const std::string& name, const Json& args = Json::object());

private:
    TempHome m_home;
    std::unique_ptr<app::Backend> m_backend;
};

} // namespace nivora::test
