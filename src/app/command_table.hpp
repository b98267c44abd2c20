#pragma once

#include "lib/command.hpp"

#include <span>

namespace nivora::app {

// Every command the program answers: the areas' own lists, joined. Names of areas not built yet
// are absent and are answered like any unknown name.
std::span<const lib::Command> command_table();

} // namespace nivora::app
