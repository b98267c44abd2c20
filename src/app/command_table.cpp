/*
 * Gathers the command lists of the separate areas into one vector, keeping the order in which they
 * are listed. Only the model and dictation lists receive state, passed by reference from the
 * caller's Areas.
 */
#include "app/command_table.hpp"

#include "account/commands.hpp"
#include "dictation/commands.hpp"
#include "docs/commands.hpp"
#include "lib/link_commands.hpp"
#include "lib/settings_commands.hpp"
#include "llm/commands.hpp"
#include "review/commands.hpp"
#include "sessions/commands.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

namespace nivora::app {

std::vector<lib::Command> command_table(Areas& areas)
{
    std::vector<lib::Command> lists[] = {
        lib::settings_commands(),     lib::link_commands(),
        account::commands(),          sessions::commands(),
        review::commands(),           docs::commands(),
        llm::commands(areas.streams), dictation::commands(areas.dictation),
    };
    std::vector<lib::Command> joined;
    for (auto& list : lists)
        std::move(list.begin(), list.end(), std::back_inserter(joined));
    return joined;
}

} // namespace nivora::app
