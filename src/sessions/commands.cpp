/*
 * Pairs each of the area's command names with the function that answers it; the names are plain
 * strings, so the compiler does not notice when one stops matching what callers send.
 */
#include "sessions/commands.hpp"

namespace nivora::sessions {

std::vector<lib::Command> commands()
{
    return {
        {"sessions_list", sessions_list},
        {"session_create", session_create},
        {"session_get", session_get},
        {"session_update", session_update},
        {"session_set_subject", session_set_subject},
        {"session_trash", session_trash},
        {"session_restore", session_restore},
        {"session_delete", session_delete},
        {"message_add", message_add},
        {"message_update", message_update},
        {"search", search},
        {"export_save", export_save},
    };
}

} // namespace nivora::sessions
