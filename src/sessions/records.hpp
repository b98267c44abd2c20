#pragma once

#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "base/result.hpp"
#include "db/connection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nivora::sessions {

// A study session as the commands answer it; never its trash time.
struct Session {
    std::string id;
    std::string title;
    std::string goal;
    std::string mode;
    std::string phase;
    std::optional<std::string> plan; // the stored JSON text; answered as null when not JSON
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::int64_t message_count = 0;
    std::optional<std::string> doc_id;
    std::optional<std::string> subject;
};

// The short reference the search and the node detail answer.
struct SessionRef {
    std::string id;
    std::string title;
    std::string goal;
};

struct MessageRecord {
    std::string id;
    std::string session_id;
    std::string role;
    Json body; // the stored text parsed, null when not JSON
    std::int64_t created_at = 0;
};

// A message as stored, its body still the stored text: a view of the row being read.
struct StoredMessage {
    std::string_view id;
    std::string_view session_id;
    std::string_view role;
    std::string_view body;
    std::int64_t created_at = 0;
};

Json to_json(const Session& session);
Json to_json(const SessionRef& ref);
Json to_json(const MessageRecord& message);

// The same text to_json_text(to_json(…)) gives, written without the tree.
void write_json(JsonWriter& out, const Session& session);
void write_json(JsonWriter& out, const StoredMessage& message);

// Stored JSON text read back: a text that no longer parses is null, never an error.
Json parse_stored(std::string_view text);

// Live sessions, most recently updated first (rowid breaks ties, so the order is stable).
Result<std::vector<Session>> live_sessions(db::Connection& connection);
// One session, trashed or not; none when the id is unknown.
Result<std::optional<Session>> find_session(db::Connection& connection, std::string_view id);
// Writes the session's messages as one array, oldest first, as the rows come; messages stored
// in one millisecond keep their order.
Result<void> write_session_messages(db::Connection& connection, std::string_view session_id,
                                    JsonWriter& out);

} // namespace nivora::sessions
