#pragma once

#include "lib/command.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace nivora::lib {

// settings_get: the loaded settings as a generic object (keys sorted at every depth), each
// provider's `api_key` blanked and `has_key` added.
Reply settings_get(const Context& context, const Call& call);

// settings_save {settings}: stores the record. A provider's key "-" removes its stored key;
// an empty one carries over the key of the first stored provider with the same id. Keys are
// trimmed of Unicode white space and stored protected. Any failure leaves the stored record
// unchanged.
Reply settings_save(const Context& context, const Call& call);

// settings_get and settings_save, for the command table.
std::vector<Command> settings_commands();

} // namespace nivora::lib
