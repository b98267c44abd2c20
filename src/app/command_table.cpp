#include "app/command_table.hpp"

#include "account/commands.hpp"
#include "dictation/commands.hpp"
#include "docs/commands.hpp"
#include "lib/link_commands.hpp"
#include "lib/settings_commands.hpp"
#include "llm/commands.hpp"
#include "review/commands.hpp"
#include "sessions/commands.hpp"

namespace nivora::app {

std::vector<lib::Command> command_table(Areas& areas)
{
    std::vector<lib::Command> joined;
    for (auto list : {lib::settings_commands(), lib::link_commands(), account::commands(),
                      sessions::commands(), review::commands(), docs::commands()})
        joined.insert(joined.end(), list.begin(), list.end());
    const auto llm_list = llm::commands(areas.streams);
    joined.insert(joined.end(), llm_list.begin(), llm_list.end());
    for (auto& command : dictation::commands(areas.dictation))
        joined.push_back(std::move(command));
    return joined;
}

} // namespace nivora::app
