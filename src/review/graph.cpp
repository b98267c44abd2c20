/*
 * Moves the knowledge graph between JSON and the database. read_node and read_edge each turn one
 * JSON record into a struct, upsert_graph stores the lists in one transaction, and read_graph
 * writes both tables out as text. Nodes are stored before edges, and a node without a review state
 * gets one in the same transaction, so a node stored here can be graded from then on. node_json
 * gives the cards the same node fields that read_graph writes.
 */
#include "review/graph.hpp"

#include "base/json_read.hpp"
#include "db/review_init.hpp"
#include "db/transaction.hpp"

#include <tuple>

namespace nivora::review {
namespace {

using json_read::Field;

// The field holds a reference to `out`, so the target must outlive the read_record call that fills
// it.
Field text_field(std::string_view name, std::string& out)
{
    return {name, true, [&out](const Json& v) -> Result<void> {
                out = TRY(json_read::as_string(v));
                return {};
            }};
}

} // namespace

Result<Node> read_node(const Json& value)
{
    Node node;
    Field fields[] = {text_field("id", node.id),
                      text_field("label", node.label),
                      text_field("statement", node.statement),
                      {"session_id", false,
                       [&node](const Json& v) -> Result<void> {
                           node.session_id = TRY(json_read::as_optional_string(v));
                           return {};
                       }},
                      {"created_at", false, [&node](const Json& v) -> Result<void> {
                           node.created_at = TRY(json_read::as_i64(v));
                           return {};
                       }}};
    // The lambdas above write straight into `node` during this call; on failure the error is
    // returned and the half-filled node is dropped.
    TRY(json_read::read_record(value, "Node", fields));
    return node;
}

Result<Edge> read_edge(const Json& value)
{
    Edge edge;
    Field fields[] = {text_field("src", edge.src), text_field("dst", edge.dst)};
    TRY(json_read::read_record(value, "Edge", fields));
    return edge;
}

Json node_json(const Node& node)
{
    return Json{{"id", node.id},
                {"label", node.label},
                {"statement", node.statement},
                {"session_id", node.session_id ? Json(*node.session_id) : Json(nullptr)},
                {"created_at", node.created_at}};
}

Result<void> upsert_graph(db::Connection& connection, const std::optional<std::string>& session_id,
                          const std::vector<Node>& nodes, const std::vector<Edge>& edges,
                          std::int64_t now)
{
    auto transaction = TRY(db::Transaction::begin(connection));
    for (const auto& node : nodes) {
        // The node's own session_id and created_at are the caller's view; the store keeps its own.
        TRY(connection.execute(
            "INSERT INTO nodes(id, label, statement, session_id, created_at) VALUES (?1, ?2, ?3, "
            "?4, ?5) ON CONFLICT(id) DO UPDATE SET label = excluded.label, statement = "
            "excluded.statement",
            node.id, node.label, node.statement, session_id, now));
        // A node sent first by session A and then by B keeps A in nodes.session_id, but gets a
        // node_sessions row for each. Sending the same pair again changes nothing.
        if (session_id) {
            TRY(connection.execute(
                "INSERT OR IGNORE INTO node_sessions(node_id, session_id) VALUES (?1, ?2)", node.id,
                *session_id));
        }
        // A node sent again keeps its stability and due time, as only one without a reviews row is
        // given a starting state.
        auto state = TRY(connection.query_optional<std::int64_t>(
            "SELECT 1 FROM reviews WHERE node_id = ?1", node.id));
        if (!state) TRY(db::init_review(connection, node.id, now));
    }
    for (const auto& edge : edges) {
        // An edge from a node to itself is dropped without an error; stored, it would make
        // card_from_state list the node's own statement among its premises.
        if (edge.src == edge.dst) continue;
        TRY(connection.execute("INSERT OR IGNORE INTO edges(src, dst) VALUES (?1, ?2)", edge.src,
                               edge.dst));
    }
    return transaction.commit();
}

Result<JsonText> read_graph(db::Connection& connection)
{
    // Written as the rows come, keys in the order the tree would keep them: edges first.
    static SizeHint size;
    JsonWriter out(size);
    out.begin_object();
    out.key("edges");
    out.begin_array();
    // The views are written out inside the callback and must not be kept past it, since SQLite may
    // reuse a column's memory when it steps to the next row.
    TRY((connection.query_each<std::string_view, std::string_view>(
        "SELECT src, dst FROM edges", [&out](std::string_view src, std::string_view dst) {
            out.begin_object();
            out.key("dst");
            out.string(dst);
            out.key("src");
            out.string(src);
            out.end_object();
        })));
    out.end_array();
    out.key("nodes");
    out.begin_array();
    TRY((connection.query_each<std::string_view, std::string_view, std::string_view,
                               std::optional<std::string_view>, std::int64_t>(
        "SELECT id, label, statement, session_id, created_at FROM nodes",
        [&out](std::string_view id, std::string_view label, std::string_view statement,
               std::optional<std::string_view> session, std::int64_t created_at) {
            // Keys are written by hand in alphabetical order, so a new column needs its key at the
            // right place in that order.
            out.begin_object();
            out.key("created_at");
            out.integer(created_at);
            out.key("id");
            out.string(id);
            out.key("label");
            out.string(label);
            out.key("session_id");
            if (session)
                out.string(*session);
            else
                out.null();
            out.key("statement");
            out.string(statement);
            out.end_object();
        })));
    out.end_array();
    out.end_object();
    // Reached only when both queries have succeeded; a failure returns earlier, so a half-written
    // document is never handed out.
    return out.take();
}

} // namespace nivora::review
