#pragma once

#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "base/result.hpp"
#include "db/connection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nivora::review {

struct Node {
    std::string id;
    std::string label;
    std::string statement;
    std::optional<std::string> session_id;
    std::int64_t created_at = 0;
};

struct Edge {
    std::string src;
    std::string dst;
};

Result<Node> read_node(const Json& value);
Result<Edge> read_edge(const Json& value);
Json node_json(const Node& node);

// One transaction: the nodes (label and statement only for known ids; each new one gets its
// first review state as of `now`), their link to `session_id` when given, then the edges
// without self-edges. Any failure leaves every table as it was.
Result<void> upsert_graph(db::Connection& connection, const std::optional<std::string>& session_id,
                          const std::vector<Node>& nodes, const std::vector<Edge>& edges,
                          std::int64_t now);
// {nodes, edges}, in the tables' own order.
Result<JsonText> read_graph(db::Connection& connection);

} // namespace nivora::review
