#pragma once

#include "lib/command.hpp"

#include <vector>

namespace nivora::sessions {

// Sessions: list, create, read and change.
lib::Reply sessions_list(const lib::Context& context, const lib::Call& call);
lib::Reply session_create(const lib::Context& context, const lib::Call& call);
lib::Reply session_get(const lib::Context& context, const lib::Call& call);
lib::Reply session_update(const lib::Context& context, const lib::Call& call);
lib::Reply session_set_subject(const lib::Context& context, const lib::Call& call);

// The trash: each answers null also for an unknown id and leaves updated_at alone.
lib::Reply session_trash(const lib::Context& context, const lib::Call& call);
lib::Reply session_restore(const lib::Context& context, const lib::Call& call);
lib::Reply session_delete(const lib::Context& context, const lib::Call& call);

// Messages and their search rows.
lib::Reply message_add(const lib::Context& context, const lib::Call& call);
lib::Reply message_update(const lib::Context& context, const lib::Call& call);

// The palette's search over sessions, messages, ideas and document passages. It reads the
// review area's nodes and the library's chunks itself, an exception to each area owning its
// tables: all four lists come from one read snapshot, so no list shows a row another has lost.
lib::Reply search(const lib::Context& context, const lib::Call& call);

// Writes an exported session into the Downloads folder.
lib::Reply export_save(const lib::Context& context, const lib::Call& call);

// Every command of the area, for the command table.
std::vector<lib::Command> commands();

} // namespace nivora::sessions
