/*
 * Checks the graph_upsert and graph_get commands against the rows they leave in SQLite. Tests
 * plant sessions first, because an upsert must name an existing one, then drive the commands
 * through app and look at the tables directly with db(), count() and exec(). Upserts are judged by
 * the row counts, by what a repeated upsert keeps, and by what remains after a failure at
 * different stages. The last test goes the other way: it plants awkward rows by hand and compares
 * the answer's text with a tree built from the same rows.
 */
#include "review/fixture.hpp"

#include <tuple>

namespace nivora::review {
namespace {

class Graph : public ReviewFixture {
protected:
    Json node(const std::string& id, const std::string& label)
    {
        return Json{{"id", id}, {"label", label}, {"statement", "S " + label}};
    }
    // Packs four table counts into one integer, so a single comparison shows a row gained or lost
    // in any of them. One node with one session link and one review gives 1000101. The fields stay
    // apart only while edges, links and reviews each number below 100, and a changed value inside
    // a row does not show.
    std::int64_t rows()
    {
        return count("SELECT (SELECT COUNT(*) FROM nodes) * 1000000 + (SELECT COUNT(*) FROM edges) "
                     "* 10000 + (SELECT COUNT(*) FROM node_sessions) * 100 + (SELECT COUNT(*) "
                     "FROM reviews)");
    }
};

TEST_F(Graph, NewNodesGetTheirFirstReviewStateAndReUpsertsKeepIt)
{
    plant_session("s1", 1);
    plant_session("s2", 2);
    // The id "a" comes twice in one call, so three entries must leave two nodes and, as counted
    // below, two review rows.
    EXPECT_EQ(app.ok("graph_upsert", {{"sessionId", "s1"},
                                      {"nodes", {node("a", "A"), node("b", "B"), node("a", "A2")}},
                                      {"edges", Json::array()}}),
              Json(nullptr));
    auto state =
        db().query_one<double, double, std::int64_t, std::int64_t, std::int64_t, std::int64_t>(
            "SELECT stability, difficulty, due, last_review, reps, "
            "lapses FROM reviews WHERE node_id = 'a'");
    ASSERT_TRUE(state) << state.error().message;
    // 259,200,000 ms is three days, so a new node falls due three days after the clock's T0, with
    // no repetitions or lapses yet.
    EXPECT_EQ(*state, std::make_tuple(3.173, 5.282434422319005, T0 + 259'200'000, T0,
                                      std::int64_t{0}, std::int64_t{0}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM reviews"), 2);

    // Moves the review away from its first state, so that an upsert that reset it would show. The
    // check below expects 4 * 100 + 9 = 409.
    exec("UPDATE reviews SET reps = 4, stability = 9 WHERE node_id = 'a'");
    set_now(T0 + 1000);
    Json renamed = node("a", "A3");
    // These three keys must have no effect: the node keeps session s1 and its creation time T0,
    // and "extra" does not come back.
    renamed["session_id"] = "ignored";
    renamed["created_at"] = 5;
    renamed["extra"] = true;
    app.ok("graph_upsert", {{"sessionId", "s2"}, {"nodes", {renamed}}, {"edges", Json::array()}});
    Json graph = app.ok("graph_get");
    ASSERT_EQ(graph["nodes"].size(), 2u) << graph.dump();
    for (const auto& n : graph["nodes"]) {
        if (n["id"] != "a") continue;
        EXPECT_EQ(n, (Json{{"id", "a"},
                           {"label", "A3"},
                           {"statement", "S A3"},
                           {"session_id", "s1"},
                           {"created_at", T0}}));
    }
    EXPECT_EQ(
        count("SELECT CAST(reps * 100 + stability AS INTEGER) FROM reviews WHERE node_id = 'a'"),
        409);
    // The second session is added as a link, while the node's own session_id stays with the first.
    EXPECT_EQ(count("SELECT COUNT(*) FROM node_sessions WHERE node_id = 'a'"), 2);
}

TEST_F(Graph, EdgesSkipSelfLoopsAndDuplicatesAndMayDangle)
{
    plant_session("s1", 1);
    // Of the four edges, a to a is dropped and the repeated a to ghost counts once. Direction
    // matters, so ghost to a is a second edge, and no node "ghost" has to exist.
    app.ok("graph_upsert", {{"sessionId", "s1"},
                            {"nodes", {node("a", "A")}},
                            {"edges",
                             {{{"src", "a"}, {"dst", "a"}},
                              {{"src", "a"}, {"dst", "ghost"}},
                              {{"src", "a"}, {"dst", "ghost"}},
                              {{"src", "ghost"}, {"dst", "a"}}}}});
    Json edges = app.ok("graph_get")["edges"];
    EXPECT_EQ(edges.size(), 2u) << edges.dump();
    for (const auto& e : edges)
        EXPECT_NE(e["src"], e["dst"]);
}

TEST_F(Graph, AFailedUpsertLeavesEveryTableAsItWas)
{
    plant_session("s1", 1);
    app.ok("graph_upsert",
           {{"sessionId", "s1"}, {"nodes", {node("a", "A")}}, {"edges", Json::array()}});
    const auto before = rows();

    // The session id matches no row, so the foreign key refuses the call, and node b must not
    // remain.
    EXPECT_EQ(app.err("graph_upsert", {{"sessionId", "nope"},
                                       {"nodes", {node("b", "B")}},
                                       {"edges", {{{"src", "b"}, {"dst", "a"}}}}}),
              "FOREIGN KEY constraint failed");
    EXPECT_EQ(rows(), before);

    Json missing_label = {{"id", "c"}, {"statement", "x"}};
    // The first node is valid, yet nothing of it may be stored. rfind with position 0 returns 0
    // only when the message starts with this prefix, which leaves the rest of the wording open.
    EXPECT_EQ(app.err("graph_upsert", {{"sessionId", "s1"},
                                       {"nodes", {node("b", "B"), missing_label}},
                                       {"edges", Json::array()}})
                  .rfind("invalid args `nodes` for command `graph_upsert`", 0),
              0u);
    EXPECT_EQ(rows(), before);

    // A failure after the first writes (here in the edges) must undo the nodes too.
    exec("CREATE TRIGGER no_edges BEFORE INSERT ON edges BEGIN SELECT RAISE(ABORT, 'edges are "
         "closed'); END");
    EXPECT_EQ(app.err("graph_upsert", {{"sessionId", "s1"},
                                       {"nodes", {node("b", "B"), node("a", "A9")}},
                                       {"edges", {{{"src", "b"}, {"dst", "a"}}}}}),
              "edges are closed");
    EXPECT_EQ(rows(), before);
    // rows() cannot see a rename, so the label is read too: "A9" must have been undone. Index 0 is
    // enough because a is the only node.
    EXPECT_EQ(app.ok("graph_get")["nodes"][0]["label"], "A");
}

TEST_F(Graph, GraphGetIsTheTreeOfItsRowsByteForByte)
{
    plant_session("s1", 1);
    // Rows go in by SQL to reach values beyond ordinary input: quotes, a newline, a control
    // character, bytes that are not valid UTF-8 (C3 28), a NULL session and both ends of the
    // 64-bit range.
    exec("INSERT INTO nodes(id, label, statement, session_id, created_at) VALUES "
         "('n1', 'ação \"x\"', 'linha' || char(10) || 'dois \\ 😀', 's1', 5), "
         "('n2', CAST(X'C328' AS TEXT), char(1) || '/', NULL, -9223372036854775808), "
         "('n0', '', 'Ω', 's1', 9223372036854775807)");
    exec("INSERT INTO edges(src, dst) VALUES ('n2', 'n1'), ('n1', 'n2'), ('n0', 'n1')");

    // Neither query here has an ORDER BY, so the comparison also relies on the command returning
    // rows in the order SQLite gives them to these plain selects.
    const auto node_rows = db().query_all<std::string, std::string, std::string,
                                          std::optional<std::string>, std::int64_t>(
                                   "SELECT id, label, statement, session_id, created_at FROM nodes")
                               .value();
    Json nodes = Json::array();
    for (const auto& [id, label, statement, session, created] : node_rows) {
        nodes.push_back(Json{{"id", id},
                             {"label", label},
                             {"statement", statement},
                             {"session_id", session ? Json(*session) : Json(nullptr)},
                             {"created_at", created}});
    }
    const auto edge_rows =
        db().query_all<std::string, std::string>("SELECT src, dst FROM edges").value();
    Json edges = Json::array();
    for (const auto& [src, dst] : edge_rows)
        edges.push_back(Json{{"src", src}, {"dst", dst}});

    // call() hands back the reply itself, so the test can require the JsonText alternative and
    // compare its bytes. Going through parsed Json would hide differences in spacing or escapes.
    auto reply = app.call("graph_get", Json::object());
    ASSERT_TRUE(reply) << reply.error().message;
    auto* text = std::get_if<JsonText>(&*reply);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text, to_json_text(Json{{"nodes", nodes}, {"edges", edges}}));
}

} // namespace
} // namespace nivora::review
