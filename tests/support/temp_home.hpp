#pragma once

#include "support/test_util.hpp"

#include <filesystem>

namespace nivora::test {

// A fresh folder with XDG_DATA_HOME and XDG_CONFIG_HOME pointed into it and the secret key
// forced into a key file there; removed again at the end.
class TempHome {
public:
    TempHome();

    const std::filesystem::path& root() const { return m_root.path(); }
    std::filesystem::path data_home() const { return m_root / "data"; }
    std::filesystem::path config_home() const { return m_root / "config"; }
    std::filesystem::path data_dir() const { return data_home() / "app.nivora.desktop"; }
    std::filesystem::path db_path() const { return data_dir() / "nivora.db"; }

private:
    TempDir m_root;
};

} // namespace nivora::test
