/*
 * Reads sessions and messages from the database and turns them into JSON. Session queries share
 * one column list and one row reader, which collects whole records; messages are instead written
 * out row by row, without a list in between. JSON leaves in two ways, as a tree from to_json or
 * straight into a writer from write_json, and the two must agree for a session, so a new field
 * belongs in both.
 */
#include "sessions/records.hpp"

#include <tuple>
#include <utility>

namespace nivora::sessions {
namespace {

// The column order is a contract with SessionRow, the type list in read_sessions and the names
// bound in session_of; change all four together. The inner query names sessions.id in full because
// messages has an id column too, which a bare id would pick. A session without messages counts 0.
// Callers append their own WHERE, starting with a blank.
constexpr std::string_view SESSION_COLUMNS =
    "SELECT id, title, goal, mode, phase, plan, created_at, updated_at, (SELECT COUNT(*) FROM "
    "messages m WHERE m.session_id = sessions.id), doc_id, subject FROM sessions";

using SessionRow = std::tuple<std::string, std::string, std::string, std::string, std::string,
                              std::optional<std::string>, std::int64_t, std::int64_t, std::int64_t,
                              std::optional<std::string>, std::optional<std::string>>;

// Takes the row apart by moving its strings, so the row is spent afterwards. Several neighbouring
// columns share a type, so a swapped pair of names would still compile.
Session session_of(SessionRow&& row)
{
    auto& [id, title, goal, mode, phase, plan, created_at, updated_at, count, doc_id, subject] =
        row;
    Session session;
    session.id = std::move(id);
    session.title = std::move(title);
    session.goal = std::move(goal);
    session.mode = std::move(mode);
    session.phase = std::move(phase);
    session.plan = std::move(plan);
    session.created_at = created_at;
    session.updated_at = updated_at;
    session.message_count = count;
    session.doc_id = std::move(doc_id);
    session.subject = std::move(subject);
    return session;
}

Json optional_text(const std::optional<std::string>& text)
{
    return text ? Json(*text) : Json(nullptr);
}

template <class... Params>
Result<std::vector<Session>> read_sessions(db::Connection& connection, const std::string& sql,
                                           const Params&... params)
{
    // The inner parentheses keep the commas between the template arguments from splitting the
    // macro's argument.
    auto rows = TRY(
        (connection.query_all<std::string, std::string, std::string, std::string, std::string,
                              std::optional<std::string>, std::int64_t, std::int64_t, std::int64_t,
                              std::optional<std::string>, std::optional<std::string>>(sql,
                                                                                      params...)));
    std::vector<Session> sessions;
    sessions.reserve(rows.size());
    for (auto& row : rows)
        sessions.push_back(session_of(std::move(row)));
    return sessions;
}

} // namespace

Json parse_stored(std::string_view text)
{
    auto parsed = parse_json(text);
    // Text that fails to parse gives the same null as a stored "null", so callers cannot tell the
    // two apart.
    return parsed ? std::move(parsed).value() : Json(nullptr);
}

// The plan goes in as parsed JSON, not as a quoted string: the stored text {"a":1} is answered as
// an object. A missing plan and an unreadable one both come out as null.
Json to_json(const Session& session)
{
    return Json{{"id", session.id},
                {"title", session.title},
                {"goal", session.goal},
                {"mode", session.mode},
                {"phase", session.phase},
                {"plan", session.plan ? parse_stored(*session.plan) : Json(nullptr)},
                {"created_at", session.created_at},
                {"updated_at", session.updated_at},
                {"message_count", session.message_count},
                {"doc_id", optional_text(session.doc_id)},
                {"subject", optional_text(session.subject)}};
}

Json to_json(const SessionRef& ref)
{
    return Json{{"id", ref.id}, {"title", ref.title}, {"goal", ref.goal}};
}

Json to_json(const MessageRecord& message)
{
    return Json{{"id", message.id},
                {"session_id", message.session_id},
                {"role", message.role},
                {"body", message.body},
                {"created_at", message.created_at}};
}

// Keys are written in alphabetical order, unlike the listing in to_json; a new key must go in its
// sorted place for the text to stay the same as the tree's.
void write_json(JsonWriter& out, const Session& session)
{
    out.begin_object();
    out.key("created_at");
    out.integer(session.created_at);
    out.key("doc_id");
    out.optional_string(session.doc_id);
    out.key("goal");
    out.string(session.goal);
    out.key("id");
    out.string(session.id);
    out.key("message_count");
    out.integer(session.message_count);
    out.key("mode");
    out.string(session.mode);
    out.key("phase");
    out.string(session.phase);
    out.key("plan");
    if (session.plan)
        out.stored(*session.plan);
    else
        out.null();
    out.key("subject");
    out.optional_string(session.subject);
    out.key("title");
    out.string(session.title);
    out.key("updated_at");
    out.integer(session.updated_at);
    out.end_object();
}

void write_json(JsonWriter& out, const StoredMessage& message)
{
    out.begin_object();
    out.key("body");
    out.stored(message.body);
    out.key("created_at");
    out.integer(message.created_at);
    out.key("id");
    out.string(message.id);
    out.key("role");
    out.string(message.role);
    out.key("session_id");
    out.string(message.session_id);
    out.end_object();
}

Result<std::vector<Session>> live_sessions(db::Connection& connection)
{
    // Built once, on the first call, and reused by later ones.
    static const std::string sql =
        std::string(SESSION_COLUMNS) + " WHERE deleted_at IS NULL ORDER BY updated_at DESC, rowid";
    return read_sessions(connection, sql);
}

Result<std::optional<Session>> find_session(db::Connection& connection, std::string_view id)
{
    static const std::string sql = std::string(SESSION_COLUMNS) + " WHERE id = ?1";
    auto sessions = TRY(read_sessions(connection, sql, id));
    // No row is a normal answer, an empty optional inside a successful result; an error means that
    // the query itself failed.
    if (sessions.empty()) return std::optional<Session>();
    return std::optional<Session>(std::move(sessions.front()));
}

Result<void> write_session_messages(db::Connection& connection, std::string_view session_id,
                                    JsonWriter& out)
{
    // The array opens before the query runs, so an unknown session or one without messages gives
    // []. If the query fails, the array stays open in `out`, and what was written so far is not
    // complete JSON.
    out.begin_array();
    TRY((connection.query_each<std::string_view, std::string_view, std::string_view,
                               std::string_view, std::int64_t>(
        "SELECT id, session_id, role, body, created_at FROM messages WHERE session_id = ?1 "
        "ORDER BY created_at ASC, rowid",
        [&out](std::string_view id, std::string_view owner, std::string_view role,
               std::string_view body, std::int64_t created_at) {
            // The views belong to the current row, so the message is written out before the
            // callback returns and nothing keeps them.
            write_json(out, StoredMessage{id, owner, role, body, created_at});
        },
        session_id)));
    out.end_array();
    return {};
}

} // namespace nivora::sessions
