#include "app/command_table.hpp"

#include "account/commands.hpp"
#include "lib/link_commands.hpp"
#include "lib/settings_commands.hpp"

#include <vector>

namespace nivora::app {

std::span<const lib::Command> command_table()
{
    static const std::vector<lib::Command> table = [] {
        std::vector<lib::Command> joined;
        for (auto list : {lib::settings_commands(), lib::link_commands(), account::commands()})
            joined.insert(joined.end(), list.begin(), list.end());
        return joined;
    }();
    return table;
}

} // namespace nivora::app
