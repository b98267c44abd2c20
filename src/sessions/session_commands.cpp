/*
 * Answers the session commands: arguments are read first, SQL then runs on a locked connection,
 * and the reply is JSON. Listing and fetching use the read connection, while commands that change
 * rows take the writing one. TRY leaves the command at the first failure, so later steps can rely
 * on earlier ones. Trashing and restoring only set or clear deleted_at, whereas deletion removes
 * the rows inside one transaction. The commands that change an existing session answer null
 * without checking that the id matched a row.
 */
#include "base/json_read.hpp"
#include "base/unicode.hpp"
#include "db/message_index.hpp"
#include "db/sweep.hpp"
#include "db/transaction.hpp"
#include "lib/app_state.hpp"
#include "lib/args.hpp"
#include "platform/clock.hpp"
#include "platform/uuid.hpp"
#include "sessions/commands.hpp"
#include "sessions/records.hpp"

#include <optional>
#include <string>

namespace nivora::sessions {
namespace {

constexpr std::string_view SESSION_NOT_FOUND = "session not found";
constexpr std::string_view PRACTICE = "practice";
// The starting phase for every mode other than practice.
constexpr std::string_view FIRST_PHASE = "probe";

// What session_update changes; an absent or null member keeps the stored value.
struct SessionPatch {
    std::optional<std::string> title;
    std::optional<std::string> phase;
    Json plan; // null keeps the stored plan: a patch cannot clear it
};

// The field keeps a reference to `out` and fills it only when the record is read, so `out` must
// outlive the returned field.
json_read::Field optional_string_field(std::string_view name, std::optional<std::string>& out)
{
    return {name, false, [&out](const Json& value) -> Result<void> {
                out = TRY(json_read::as_optional_string(value));
                return {};
            }};
}

Result<SessionPatch> read_patch(const Json& value)
{
    SessionPatch patch;
    // The fields write straight into `patch`, which is why it is declared before them and returned
    // only once read_record has succeeded.
    json_read::Field fields[] = {
        optional_string_field("title", patch.title),
        optional_string_field("phase", patch.phase),
        {"plan", false,
         [&patch](const Json& plan) -> Result<void> {
             patch.plan = plan;
             return {};
         }},
    };
    TRY(json_read::read_record(value, "SessionPatch", fields));
    return patch;
}

lib::Reply answer_null()
{
    return lib::Answer(Json(nullptr));
}

} // namespace

lib::Reply sessions_list(const lib::Context& context, const lib::Call& /*call*/)
{
    // Declared outside the block so that the rows survive it: the connection is released before
    // the JSON is written.
    std::vector<Session> sessions;
    {
        // The read-only connection: the list never holds up a command that writes.
        auto db = TRY(lib::db_read_lock(context.app));
        sessions = TRY(live_sessions(*db));
    }
    static SizeHint size;
    JsonWriter out(size);
    out.begin_array();
    for (const auto& session : sessions)
        write_json(out, session);
    out.end_array();
    return lib::Answer(out.take());
}

// The record filled in here supplies both the inserted row and the answer, so the new row is not
// read back.
lib::Reply session_create(const lib::Context& context, const lib::Call& call)
{
    Session session;
    session.title = TRY(lib::arg_string(call, "title"));
    session.goal = TRY(lib::arg_string(call, "goal"));
    session.mode = TRY(lib::arg_string(call, "mode"));
    session.doc_id = TRY(lib::arg_optional_string(call, "docId"));
    // Mode "practice" starts in phase "practice"; any other text, even an unknown mode, starts in
    // "probe".
    session.phase = std::string(session.mode == PRACTICE ? PRACTICE : FIRST_PHASE);
    session.id = platform::uuid_v4();
    {
        auto db = TRY(lib::db_lock(context.app));
        // One clock reading, taken once the lock is held, serves both stamps: a new session has
        // equal created_at and updated_at, and waiting for the lock does not age them.
        const std::int64_t now = platform::now_ms();
        // The plan starts as NULL; session_update can fill it in later.
        TRY(db->execute("INSERT INTO sessions(id, title, goal, mode, phase, plan, created_at, "
                        "updated_at, doc_id) VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7, ?8)",
                        session.id, session.title, session.goal, session.mode, session.phase, now,
                        now, session.doc_id));
        session.created_at = now;
        session.updated_at = now;
    }
    return lib::Answer(to_json(session));
}

lib::Reply session_get(const lib::Context& context, const lib::Call& call)
{
    const auto id = TRY(lib::arg_string(call, "id"));
    static SizeHint size;
    JsonWriter out(size);
    {
        // Read-only, in one read transaction: the record and its messages are of one state. The
        // messages go into the answer as they are read, each body never copied on the way.
        auto db = TRY(lib::db_read_lock(context.app));
        auto snapshot = TRY(db::Transaction::begin(*db));
        // Looked up before anything is written, so an unknown id gives an error and not an answer
        // with an empty message list.
        const auto session = TRY(find_session(*db, id));
        if (!session) return Error{std::string(SESSION_NOT_FOUND)};
        out.begin_object();
        out.key("messages");
        // If this fails midway, the half-written JSON is dropped along with `out`, and the caller
        // gets just the error.
        TRY(write_session_messages(*db, id, out));
        TRY(snapshot.commit());
        out.key("session");
        write_json(out, *session);
        out.end_object();
    }
    return lib::Answer(out.take());
}

lib::Reply session_update(const lib::Context& context, const lib::Call& call)
{
    const auto id = TRY(lib::arg_string(call, "id"));
    const auto patch = TRY(lib::arg_record<SessionPatch>(call, "patch", read_patch));
    // Stays empty for a null plan, so that NULL is bound and the stored plan is kept. Serialising
    // the null would bind the text "null" and overwrite it.
    std::optional<std::string> plan_text;
    if (!patch.plan.is_null()) plan_text = to_json_text(patch.plan);

    auto db = TRY(lib::db_lock(context.app));
    const std::int64_t now = platform::now_ms();
    // COALESCE takes the new value unless it is NULL. A patch of {"title": "A"} binds "A", NULL
    // and NULL: the title changes, phase and plan stay, and updated_at moves. An empty string is
    // not NULL, so it replaces the stored text.
    TRY(db->execute("UPDATE sessions SET title = COALESCE(?2, title), phase = COALESCE(?3, phase), "
                    "plan = COALESCE(?4, plan), updated_at = ?5 WHERE id = ?1",
                    id, patch.title, patch.phase, plan_text, now));
    return answer_null();
}

lib::Reply session_set_subject(const lib::Context& context, const lib::Call& call)
{
    const auto id = TRY(lib::arg_string(call, "id"));
    const auto given = TRY(lib::arg_optional_string(call, "subject"));
    // Absent, null and blank subjects all end as NULL, which clears the stored one; " Math " is
    // stored as "Math". Unlike session_update, a missing value here does not keep the old one.
    std::optional<std::string> subject;
    if (given) {
        auto trimmed = trim_unicode_space(*given);
        if (!trimmed.empty()) subject = std::move(trimmed);
    }

    auto db = TRY(lib::db_lock(context.app));
    TRY(db->execute("UPDATE sessions SET subject = ?2 WHERE id = ?1", id, subject));
    return answer_null();
}

// The row and its messages stay in place, so session_restore can undo this. Trashing a session
// again replaces the earlier deletion time.
lib::Reply session_trash(const lib::Context& context, const lib::Call& call)
{
    const auto id = TRY(lib::arg_string(call, "id"));
    auto db = TRY(lib::db_lock(context.app));
    const std::int64_t now = platform::now_ms();
    TRY(db->execute("UPDATE sessions SET deleted_at = ?2 WHERE id = ?1", id, now));
    return answer_null();
}

lib::Reply session_restore(const lib::Context& context, const lib::Call& call)
{
    const auto id = TRY(lib::arg_string(call, "id"));
    auto db = TRY(lib::db_lock(context.app));
    TRY(db->execute("UPDATE sessions SET deleted_at = NULL WHERE id = ?1", id));
    return answer_null();
}

// Works on any session, whether or not it was trashed first.
lib::Reply session_delete(const lib::Context& context, const lib::Call& call)
{
    const auto id = TRY(lib::arg_string(call, "id"));
    auto db = TRY(lib::db_lock(context.app));
    // Every step below belongs to this transaction; a failing one returns before the commit, so
    // the deletion is not committed in part.
    auto transaction = TRY(db::Transaction::begin(*db));
    // The messages and node links go before the session, with nothing left to cascade; the
    // sweeps run even when no row went, so leftovers of earlier deletions go too.
    const auto messages = TRY(db->query_all<std::int64_t>(
        "SELECT rowid FROM messages WHERE session_id = ?1 ORDER BY rowid", id));
    TRY(db::delete_messages(*db, messages));
    TRY(db->execute("DELETE FROM node_sessions WHERE session_id = ?1", id));
    TRY(db->execute("DELETE FROM sessions WHERE id = ?1", id));
    TRY(db::purge_orphans(*db));
    TRY(transaction.commit());
    return answer_null();
}

} // namespace nivora::sessions
