#pragma once

#include "lib/command.hpp"

#include <string_view>
#include <vector>

namespace nivora::lib {

constexpr std::string_view HTTPS_ONLY = "Só endereços https.";

// open_url {url}: asks the desktop's browser to open an https address and answers null without
// waiting for it. Uses no state and no lock.
Reply open_url(const Context& context, const Call& call);

// open_url, for the command table.
std::vector<Command> link_commands();

} // namespace nivora::lib
