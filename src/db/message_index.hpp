#pragma once

#include "base/json.hpp"
#include "base/result.hpp"
#include "db/connection.hpp"

#include <string>
#include <string_view>

namespace nivora::db {

// What the search finds of a message: for the role "user" its `text` and `inkTranscript` joined
// by a blank; for any other role its `text` with the "```zw-" reply blocks cut out, a question
// block leaving its prompt and options. Trimmed of Unicode white space. Empty when the body is
// hidden (`"hidden": true`) or not an object, or nothing is left: such a message gets no row.
std::string message_search_text(std::string_view role, const Json& body);

// Replaces the message's row in msg_fts. Takes no lock: the caller holds the connection.
// Its delete scans the whole index (msg_id is not indexed); a message known to have no row yet
// (a new one, or a re-index after clearing the table) takes insert_message_index instead.
Result<void> index_message(Connection& connection, std::string_view id, std::string_view role,
                           const Json& body);

// Writes the message's row in msg_fts, if its body gives one, without looking for an old row.
Result<void> insert_message_index(Connection& connection, std::string_view id,
                                  std::string_view role, const Json& body);

} // namespace nivora::db
