#include "support/temp_home.hpp"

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

} // namespace nivora::test
