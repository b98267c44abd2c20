#pragma once

#include "app/core.hpp"
#include "base/json.hpp"
#include "lib/command.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace nivora::test {

// A fresh folder with XDG_DATA_HOME and XDG_CONFIG_HOME pointed into it and the secret key
// forced into a key file there; removed again at the end.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path data_home() const { return m_root / "data"; }
    std::filesystem::path config_home() const { return m_root / "config"; }
    std::filesystem::path data_dir() const { return data_home() / "app.nivora.desktop"; }
    std::filesystem::path db_path() const { return data_dir() / "nivora.db"; }

private:
    std::filesystem::path m_root;
};

// The real back end on a TempHome: the set-up step and the router, called by name.
class TestApp {
public:
    TestApp(); // runs the data move and the set-up step; fails the test when set-up fails
    ~TestApp();

    TempHome& home() { return m_home; }
    app::Core& core() { return *m_core; }

    // Runs one command through the router and waits for its answer.
    lib::Reply call(const std::string& name, const Json& args = Json::object());
    lib::Reply call(lib::Call call);
    // The answer's JSON, or the error text prefixed with "ERR: ", for compact assertions.
    Json ok(const std::string& name, const Json& args = Json::object());
    std::string err(const std::string& name, const Json& args = Json::object());

private:
    TempHome m_home;
    std::unique_ptr<app::Core> m_core;
};

} // namespace nivora::test
