#pragma once

#include "app/areas.hpp"
#include "lib/command.hpp"

#include <vector>

namespace nivora::app {

// Every command the program answers: the areas' own lists, joined, with each area's state bound
// in. Names of areas not built yet are absent and are answered like any unknown name.
std::vector<lib::Command> command_table(Areas& areas);

} // namespace nivora::app
