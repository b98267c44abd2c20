#include "review/graph.hpp"

#include "db/review_init.hpp"
#include "db/transaction.hpp"

#include <tuple>

namespace nivora::review {
namespace {

using json_read::Field;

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
    TRY_VOID(json_read::read_record(value, "Node", fields));
    return node;
}

Result<Edge> read_edge(const Json& value)
{
    Edge edge;
    Field fields[] = {text_field("src", edge.src), text_field("dst", edge.dst)};
    TRY_VOID(json_read::read_record(value, "Edge", fields));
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
        if (session_id) {
            TRY(connection.execute(
                "INSERT OR IGNORE INTO node_sessions(node_id, session_id) VALUES (?1, ?2)", node.id,
                *session_id));
        }
        auto state = TRY(connection.query_optional<std::int64_t>(
            "SELECT 1 FROM reviews WHERE node_id = ?1", node.id));
        if (!state) TRY_VOID(db::init_review(connection, node.id, now));
    }
    for (const auto& edge : edges) {
        if (edge.src == edge.dst) continue;
        TRY(connection.execute("INSERT OR IGNORE INTO edges(src, dst) VALUES (?1, ?2)", edge.src,
                               edge.dst));
    }
    return transaction.commit();
}

Result<Json> read_graph(db::Connection& connection)
{
    Json nodes = Json::array();
    TRY_VOID((connection.query_each<std::string, std::string, std::string,
                                    std::optional<std::string>, std::int64_t>(
        "SELECT id, label, statement, session_id, created_at FROM nodes",
        [&nodes](std::string id, std::string label, std::string statement,
                 std::optional<std::string> session, std::int64_t created_at) {
            nodes.push_back(node_json(Node{std::move(id), std::move(label), std::move(statement),
                                           std::move(session), created_at}));
        })));
    Json edges = Json::array();
    TRY_VOID((connection.query_each<std::string, std::string>(
        "SELECT src, dst FROM edges", [&edges](std::string src, std::string dst) {
            edges.push_back(Json{{"src", std::move(src)}, {"dst", std::move(dst)}});
        })));
    return Json{{"nodes", std::move(nodes)}, {"edges", std::move(edges)}};
}

} // namespace nivora::review
