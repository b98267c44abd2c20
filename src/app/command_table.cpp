#include "app/command_table.hpp"

#include "account/commands.hpp"
#include "dictation/commands.hpp"
#include "lib/link_commands.hpp"
#include "lib/settings_commands.hpp"

namespace nivora::app {

std::vector<lib::Command> command_table(Areas& areas)
{
    std::vector<lib::Command> joined;
    for (auto list : {lib::settings_commands(), lib::link_commands(), account::commands()})
        joined.insert(joined.end(), list.begin(), list.end());
    for (auto& command : dictation::commands(areas.dictation))
        joined.push_back(std::move(command));
    return joined;
}

} // namespace nivora::app
