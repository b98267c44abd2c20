#include "db/message_index.hpp"

#include "base/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace nivora::db {
namespace {

std::string_view string_member(const Json& body, const char* name)
{
    if (!body.is_object()) return {};
    const auto found = body.find(name);
    if (found == body.end() || !found->is_string()) return {};
    return found->get_ref<const std::string&>();
}

// What a question block leaves of itself: its prompt, then a blank and each option.
void append_question(std::string& out, std::string_view json_text)
{
    auto parsed = parse_json(json_text);
    if (!parsed || !parsed->is_object()) return;
    const Json& question = *parsed;
    out += string_member(question, "prompt");
    const auto options = question.find("options");
    if (options == question.end() || !options->is_array()) return;
    for (const auto& option : *options) {
        out += ' ';
        if (option.is_string()) out += option.get_ref<const std::string&>();
    }
}

// Cuts every block that opens with "```zw-"; the cut positions are all ASCII, so no UTF-8
// character is split.
std::string reduce_reply_blocks(std::string_view text)
{
    constexpr std::string_view OPEN = "```zw-";
    constexpr std::string_view FENCE = "```";
    constexpr std::string_view QUESTION = "zw-question";

    std::string out;
    std::string_view rest = text;
    for (;;) {
        const auto open = rest.find(OPEN);
        if (open == std::string_view::npos) {
            out += rest;
            return out;
        }
        out += rest.substr(0, open);
        const std::string_view block = rest.substr(open + FENCE.size()); // starts at "zw-"
        const auto close = block.find(FENCE);
        const std::string_view content = block.substr(0, close);
        const auto line_break = content.find('\n');
        const std::string_view head = content.substr(0, line_break);
        const std::string_view json_text = line_break == std::string_view::npos
                                               ? std::string_view()
                                               : content.substr(line_break + 1);
        if (head.starts_with(QUESTION)) append_question(out, json_text);
        // An unclosed block takes the rest of the text with it.
        if (close == std::string_view::npos) return out;
        rest = block.substr(close + FENCE.size());
    }
}

} // namespace

std::string message_search_text(std::string_view role, const Json& body)
{
    if (!body.is_object()) return {};
    const auto hidden = body.find("hidden");
    if (hidden != body.end() && hidden->is_boolean() && hidden->get<bool>()) return {};

    std::string text;
    if (role == "user") {
        text.append(string_member(body, "text"));
        text += ' ';
        text.append(string_member(body, "inkTranscript"));
    } else {
        text = reduce_reply_blocks(string_member(body, "text"));
    }
    return trim_unicode_space(text);
}

namespace {

// A message's row is keyed on the message's own rowid, so finding it needs no scan of the index
// (msg_id is not indexed). An id with no stored message falls back to the msg_id column.
Result<std::optional<std::int64_t>> message_rowid(Connection& connection, std::string_view id)
{
    return connection.query_optional<std::int64_t>("SELECT rowid FROM messages WHERE id = ?1", id);
}

Result<void> write_row(Connection& connection, std::string_view id, std::string_view role,
                       const Json& body, std::optional<std::int64_t> rowid)
{
    const std::string text = message_search_text(role, body);
    if (text.empty()) return {};
    // REPLACE: a row left under this rowid by a message deleted outside the program is stale.
    auto inserted =
        rowid ? connection.execute("INSERT OR REPLACE INTO msg_fts(rowid, text, msg_id) VALUES "
                                   "(?3, ?1, ?2)",
                                   text, id, *rowid)
              : connection.execute("INSERT INTO msg_fts(text, msg_id) VALUES (?1, ?2)", text, id);
    if (!inserted) return std::move(inserted).error();
    return {};
}

} // namespace

Result<void> index_message(Connection& connection, std::string_view id, std::string_view role,
                           const Json& body)
{
    const auto rowid = TRY(message_rowid(connection, id));
    if (rowid) {
        TRY(unindex_message(connection, *rowid));
    } else {
        auto removed = connection.execute("DELETE FROM msg_fts WHERE msg_id = ?1", id);
        if (!removed) return std::move(removed).error();
    }
    return write_row(connection, id, role, body, rowid);
}

Result<void> insert_message_index(Connection& connection, std::string_view id,
                                  std::string_view role, const Json& body)
{
    const auto rowid = TRY(message_rowid(connection, id));
    return write_row(connection, id, role, body, rowid);
}

Result<void> insert_message_index(Connection& connection, std::int64_t rowid, std::string_view id,
                                  std::string_view role, const Json& body)
{
    return write_row(connection, id, role, body, rowid);
}

Result<void> unindex_message(Connection& connection, std::int64_t rowid)
{
    auto removed = connection.execute("DELETE FROM msg_fts WHERE rowid = ?1", rowid);
    if (!removed) return std::move(removed).error();
    return {};
}

Result<void> delete_messages(Connection& connection, const std::vector<std::int64_t>& rowids)
{
    for (const std::int64_t rowid : rowids)
        TRY(unindex_message(connection, rowid));
    for (const std::int64_t rowid : rowids)
        TRY(connection.execute("DELETE FROM messages WHERE rowid = ?1", rowid));
    return {};
}

namespace {

// The messages' rowids, asked about in rising order. A new message's rowid is the largest plus
// one, so they are dense: a bit for each rowid of their span costs less than a list, and no sort.
// A span too wide for that (rowids chosen outside the program) takes the list, sorted.
class MessageRowids {
public:
    static constexpr std::int64_t MAX_SPAN_BITS = std::int64_t{1} << 26; // 8 MB

    static Result<MessageRowids> read(Connection& connection)
    {
        MessageRowids rowids;
        const auto [low, high] =
            TRY((connection.query_one<std::optional<std::int64_t>, std::optional<std::int64_t>>(
                "SELECT min(rowid), max(rowid) FROM messages")));
        if (!low) return rowids;
        rowids.m_low = *low;
        rowids.m_high = *high;
        // The narrowest index that holds the rowids, not the table with the bodies.
        constexpr std::string_view ALL = "SELECT rowid FROM messages";
        if (static_cast<std::uint64_t>(*high) - static_cast<std::uint64_t>(*low) <
            static_cast<std::uint64_t>(MAX_SPAN_BITS)) {
            rowids.m_bits.assign(static_cast<std::size_t>(*high - *low + 1), false);
            TRY(connection.query_each<std::int64_t>(ALL, [&rowids](std::int64_t rowid) {
                rowids.m_bits[static_cast<std::size_t>(rowid - rowids.m_low)] = true;
            }));
        } else {
            rowids.m_sorted = TRY(connection.query_all<std::int64_t>(ALL));
            std::sort(rowids.m_sorted.begin(), rowids.m_sorted.end());
        }
        return rowids;
    }

    bool contains(std::int64_t rowid)
    {
        if (rowid < m_low || rowid > m_high) return false;
        if (!m_bits.empty()) return m_bits[static_cast<std::size_t>(rowid - m_low)];
        while (m_next < m_sorted.size() && m_sorted[m_next] < rowid)
            ++m_next;
        return m_next < m_sorted.size() && m_sorted[m_next] == rowid;
    }

private:
    std::int64_t m_low = 1;
    std::int64_t m_high = 0; // none: no rowid is inside
    std::vector<bool> m_bits;
    std::vector<std::int64_t> m_sorted;
    std::size_t m_next = 0;
};

} // namespace

Result<void> delete_stale_index_rows(Connection& connection)
{
    // The index's rowids come from its size table, one small row each, in rising order. At a
    // heavy learner's size this and the messages' rowids read a few thousand pages where a
    // look-up of each row in the messages table reads every page of the bodies.
    auto messages = TRY(MessageRowids::read(connection));
    std::vector<std::int64_t> stale;
    TRY(connection.query_each<std::int64_t>("SELECT id FROM msg_fts_docsize ORDER BY id",
                                            [&](std::int64_t rowid) {
                                                if (!messages.contains(rowid))
                                                    stale.push_back(rowid);
                                            }));
    for (const std::int64_t rowid : stale)
        TRY(unindex_message(connection, rowid));
    return {};
}

Result<void> stop_message_index_automerge(Connection& connection)
{
    const auto stopped = TRY(connection.query_one<std::int64_t>(
        "SELECT COUNT(*) FROM msg_fts_config WHERE k = 'automerge' AND v = 0"));
    if (stopped > 0) return {};
    auto set = connection.execute("INSERT INTO msg_fts(msg_fts, rank) VALUES ('automerge', 0)");
    if (!set) return std::move(set).error();
    return {};
}

Result<bool> merge_message_index(Connection& connection, int pages)
{
    const std::int64_t before = connection.total_changes();
    auto merged = connection.execute("INSERT INTO msg_fts(msg_fts, rank) VALUES ('merge', ?1)",
                                     std::int64_t{pages});
    if (!merged) return std::move(merged).error();
    // The command's own row counts one; the index's rows it rewrote count the rest.
    return connection.total_changes() - before > 1;
}

} // namespace nivora::db
