#include "db/message_index.hpp"
#include "db/transaction.hpp"
#include "lib/app_state.hpp"
#include "lib/args.hpp"
#include "platform/clock.hpp"
#include "platform/uuid.hpp"
#include "sessions/commands.hpp"
#include "sessions/records.hpp"

#include <string>

namespace nivora::sessions {

lib::Reply message_add(const lib::Context& context, const lib::Call& call)
{
    MessageRecord message;
    message.session_id = TRY(lib::arg_string(call, "sessionId"));
    message.role = TRY(lib::arg_string(call, "role"));
    message.body = TRY(lib::arg_json(call, "body"));
    message.id = platform::uuid_v4();
    const std::string body_text = to_json_text(message.body);
    {
        auto db = TRY(lib::db_lock(context.app));
        message.created_at = platform::now_ms();
        // One transaction: an error then means nothing was stored (a retry cannot store the
        // message twice), and a crash cannot leave a message without its search row.
        auto transaction = TRY(db::Transaction::begin(*db));
        TRY(db->execute("INSERT INTO messages(id, session_id, role, body, created_at) VALUES "
                        "(?1, ?2, ?3, ?4, ?5)",
                        message.id, message.session_id, message.role, body_text,
                        message.created_at));
        TRY(db->execute("UPDATE sessions SET updated_at = ?2 WHERE id = ?1", message.session_id,
                        message.created_at));
        // The id is fresh, so there is no old row to delete (that delete scans the index).
        TRY(db::insert_message_index(*db, message.id, message.role, message.body));
        TRY(transaction.commit());
    }
    return lib::Answer(to_json(message));
}

lib::Reply message_update(const lib::Context& context, const lib::Call& call)
{
    const auto id = TRY(lib::arg_string(call, "id"));
    const auto body = TRY(lib::arg_json(call, "body"));
    const std::string body_text = to_json_text(body);

    auto db = TRY(lib::db_lock(context.app));
    // The body and its search row change together, so the index never describes another body.
    auto transaction = TRY(db::Transaction::begin(*db));
    TRY(db->execute("UPDATE messages SET body = ?2 WHERE id = ?1", id, body_text));
    const auto role =
        TRY(db->query_optional<std::string>("SELECT role FROM messages WHERE id = ?1", id));
    if (role) TRY(db::index_message(*db, id, *role, body));
    TRY(transaction.commit());
    return lib::Answer(Json(nullptr));
}

} // namespace nivora::sessions
