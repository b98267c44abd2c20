/*
 * Creates the temporary home's two folders and points this process's environment at them; the
 * variables outlive the object.
 */
#include "support/temp_home.hpp"

#include <stdlib.h>

namespace nivora::test {

TempHome::TempHome()
{
    std::filesystem::create_directories(data_home());
    std::filesystem::create_directories(config_home());
    setenv("XDG_DATA_HOME", data_home().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
    setenv("NIVORA_KEYRING", "file", 1);
}

} // namespace nivora::test
