#pragma once

#include "base/json.hpp"
#include "base/result.hpp"
#include "db/connection.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nivora::db {

// The sessions area's search rows kept in db rather than in src/sessions: a migration rebuilds
// msg_fts from the stored messages, and a migration may not call up into an area.

// What the search finds of a message: for the role "user" its `text` and `inkTranscript` joined
// by a blank; for any other role its `text` with the "```zw-" reply blocks cut out, a question
// block leaving its prompt and options. Trimmed of Unicode white space. Empty when the body is
// hidden (`"hidden": true`) or not an object, or nothing is left: such a message gets no row.
std::string message_search_text(std::string_view role, const Json& body);

// Replaces the message's row in msg_fts. Takes no lock: the caller holds the connection.
// A stored message's row carries the message's rowid as its own, so it is found by key; an id
// with no stored message is looked up by msg_id, which scans the index.
Result<void> index_message(Connection& connection, std::string_view id, std::string_view role,
                           const Json& body);

// Writes the message's row in msg_fts, if its body gives one, without deleting an old row first:
// for a message known to have none (a new one, or a re-index after clearing the table).
Result<void> insert_message_index(Connection& connection, std::string_view id,
                                  std::string_view role, const Json& body);
// The same for a message whose rowid the caller has already read.
Result<void> insert_message_index(Connection& connection, std::int64_t rowid, std::string_view id,
                                  std::string_view role, const Json& body);

// Deletes the row of the message with this rowid, if it has one.
Result<void> unindex_message(Connection& connection, std::int64_t rowid);

// Deletes the messages with these rowids, given rising, and their index rows, one row per
// statement. Inside a transaction a statement that changes many rows first copies every page it
// changes to a statement journal, to undo itself alone: for one session's scattered messages at a
// heavy learner's size, about 1,700 pages written to a temporary file. One row per statement
// journals only the few pages of its own row, mostly in memory, and the caller's transaction
// still undoes all of it. Rising rowids keep the index's deletions in one pending segment and
// visit the table's pages once each. Run before the sessions go, so nothing is left to cascade.
Result<void> delete_messages(Connection& connection, const std::vector<std::int64_t>& rowids);

// Deletes every row whose rowid names no message: those left by messages deleted outside the
// program, or by a deletion that ran before rows were keyed on their message. The rows
// "DELETE FROM msg_fts WHERE rowid NOT IN (SELECT rowid FROM messages)" deletes, without its
// look-up of each row in the messages table (whose pages hold the bodies).
Result<void> delete_stale_index_rows(Connection& connection);

// msg_fts merges its segments only when merge_message_index asks, never inside the commit of a
// write (where a merge cost a message_add hundreds of milliseconds). The setting is stored in
// the index's own config, so it stays with the file; a program that never merges reads the
// same rows from more segments. Changes nothing when already set.
Result<void> stop_message_index_automerge(Connection& connection);

// One slice of merging msg_fts: about `pages` pages of merged data written, in a transaction of
// its own, and only where a level holds enough segments (as the automatic merge would). A term's
// whole list goes in one slice, so a slice may write more. Whether it did any work: once it did
// none, asking again finds none until the index is next written.
Result<bool> merge_message_index(Connection& connection, int pages);

} // namespace nivora::db
