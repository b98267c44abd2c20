/*
 * Reads review cards out of the database as JSON and writes grades back. A joined row of nodes and
 * reviews goes through read_card_row into a CardSource, and card_from_state adds the present
 * recall, the interval each grade would give and some premises. review_card_query does this for
 * one node and due_cards for a list, while detail puts sessions and an origin message beside the
 * single card. grade runs the same apply_rating as the card's intervals, so for the same state and
 * `now` the stored due time agrees with the interval shown.
 */
#include "review/cards.hpp"

#include "db/transaction.hpp"
#include "review/fsrs.hpp"
#include "review/graph.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace nivora::review {
namespace {

struct ReviewState {
    double stability = 0;
    double difficulty = 0;
    std::int64_t due = 0;
    std::int64_t last_review = 0;
    std::int64_t reps = 0;
    std::int64_t lapses = 0;
};

using CardRow =
    std::tuple<std::string, std::string, std::string, std::optional<std::string>, std::int64_t,
               double, double, std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

// Reads rows of CardRow's column types.
template <class Tuple> struct RowsOf;
// Unpacks the tuple into the query's template arguments, so the card queries and read_card_row
// share one list of types. That list has to follow CARD_COLUMNS in order.
template <class... Columns> struct RowsOf<std::tuple<Columns...>> {
    template <class... Params>
    static auto optional(db::Connection& connection, std::string_view sql, const Params&... params)
    {
        return connection.query_optional<Columns...>(sql, params...);
    }
    template <class... Params>
    static auto all(db::Connection& connection, std::string_view sql, const Params&... params)
    {
        return connection.query_all<Columns...>(sql, params...);
    }
};
using CardRows = RowsOf<CardRow>;

// The inner join gives no row for a node without a review state, which is how review_card_query
// comes to answer null.
const std::string CARD_BY_ID = "SELECT " + std::string(CARD_COLUMNS) +
                               " FROM reviews r JOIN nodes n ON n.id = r.node_id WHERE n.id = ?1";
const std::string CARDS_DUE =
    "SELECT " + std::string(CARD_COLUMNS) +
    " FROM reviews r JOIN nodes n ON n.id = r.node_id WHERE r.due <= ?1 ORDER BY r.due LIMIT ?2";

struct CardSource {
    Node node;
    ReviewState state;
};

// Moves the strings out of the row, which is spent afterwards. The binding goes by position:
// swapping two names of one type, such as due and last_review, would still compile and mix up the
// fields.
CardSource read_card_row(CardRow&& row)
{
    auto& [id, label, statement, session, created_at, stability, difficulty, due, last_review, reps,
           lapses] = row;
    return {
        Node{std::move(id), std::move(label), std::move(statement), std::move(session), created_at},
        ReviewState{stability, difficulty, due, last_review, reps, lapses}};
}

struct Outcome {
    double stability;
    double difficulty;
    std::int64_t interval;
};

// What a grade does to a state at `now`; the card's intervals and review_grade share it.
Outcome apply_rating(const ReviewState& state, int rating, std::int64_t now)
{
    // Both new values are worked out from the old state, so next_stability sees the difficulty
    // from before this grade. Only the interval comes from the new stability.
    const double recall = recall_at(state.stability, elapsed_days(now, state.last_review));
    const double stability = next_stability(state.stability, state.difficulty, recall, rating);
    return {stability, next_difficulty(state.difficulty, rating), interval_days(stability)};
}

Result<Json> card_from_state(db::Connection& connection, const CardSource& source, std::int64_t now)
{
    const ReviewState& state = source.state;
    Json intervals = Json::array();
    // These are trial grades and store nothing. The array is in rating order, so index 0 belongs
    // to rating 1 and index 3 to rating 4.
    for (int rating = 1; rating <= 4; ++rating)
        intervals.push_back(static_cast<double>(apply_rating(state, rating, now).interval));
    Json premises = Json::array();
    // Premises are the statements at the source end of edges pointing to this node. This runs once
    // per card, so a list of 200 cards makes 200 such queries.
    TRY(connection.query_each<std::string>(
        "SELECT n.statement FROM edges e JOIN nodes n ON n.id = e.src WHERE e.dst = ?1 LIMIT 4",
        [&premises](std::string statement) { premises.push_back(std::move(statement)); },
        source.node.id));
    return Json{{"node", node_json(source.node)},
                {"due", state.due},
                {"last_review", state.last_review},
                {"reps", state.reps},
                {"lapses", state.lapses},
                {"recall", recall_at(state.stability, elapsed_days(now, state.last_review))},
                {"intervals", std::move(intervals)},
                {"premises", std::move(premises)}};
}

} // namespace

Result<Json> review_card_query(db::Connection& connection, std::string_view node_id,
                               std::int64_t now)
{
    auto row = TRY(CardRows::optional(connection, CARD_BY_ID, node_id));
    if (!row) return Json(nullptr);
    return card_from_state(connection, read_card_row(std::move(*row)), now);
}

Result<Json> due_cards(db::Connection& connection, std::int64_t until, std::int64_t limit,
                       std::int64_t now)
{
    // A limit of 0 or below still asks for one card, and 1000 asks for 200.
    const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, 200);
    auto rows = TRY(CardRows::all(connection, CARDS_DUE, until, clamped));
    Json cards = Json::array();
    for (auto& row : rows)
        cards.push_back(TRY(card_from_state(connection, read_card_row(std::move(row)), now)));
    return cards;
}

Result<Json> stats(db::Connection& connection, std::int64_t until, std::int64_t day_start)
{
    const auto due = TRY(
        connection.query_one<std::int64_t>("SELECT COUNT(*) FROM reviews WHERE due <= ?1", until));
    // This counts log rows, not cards: one card graded twice since `day_start` counts as two.
    const auto done_today = TRY(connection.query_one<std::int64_t>(
        "SELECT COUNT(*) FROM review_log WHERE at >= ?1", day_start));
    const auto total = TRY(connection.query_one<std::int64_t>("SELECT COUNT(*) FROM reviews"));
    // MIN over no rows is still one row, holding NULL, so the value is optional and next_due is
    // null when nothing lies after `until`.
    const auto next_due = TRY(connection.query_one<std::optional<std::int64_t>>(
        "SELECT MIN(due) FROM reviews WHERE due > ?1", until));
    return Json{{"due", due},
                {"done_today", done_today},
                {"total", total},
                {"next_due", next_due ? Json(*next_due) : Json(nullptr)}};
}

Result<Json> recall_map(db::Connection& connection, std::int64_t now)
{
    Json pairs = Json::array();
    // The inner parentheses keep the commas between the template arguments from splitting the
    // argument of TRY.
    TRY((connection.query_each<std::string, double, std::int64_t>(
        "SELECT node_id, stability, last_review FROM reviews",
        [&pairs, now](std::string id, double stability, std::int64_t last_review) {
            pairs.push_back(
                Json::array({std::move(id), recall_at(stability, elapsed_days(now, last_review))}));
        })));
    return pairs;
}

Result<Json> detail(db::Connection& connection, std::string_view node_id, std::int64_t now)
{
    Json sessions = Json::array();
    TRY((connection.query_each<std::string, std::string, std::string>(
        "SELECT s.id, s.title, s.goal FROM node_sessions ns JOIN sessions s ON s.id = "
        "ns.session_id WHERE ns.node_id = ?1 AND s.deleted_at IS NULL ORDER BY s.updated_at DESC",
        [&sessions](std::string id, std::string title, std::string goal) {
            sessions.push_back(Json{
                {"id", std::move(id)}, {"title", std::move(title)}, {"goal", std::move(goal)}});
        },
        node_id)));
    // A plain substring test on the stored body: the tutor's learned block names the node id.
    auto origin = TRY((connection.query_optional<std::string, std::string>(
        "SELECT m.session_id, m.id FROM messages m JOIN node_sessions ns ON ns.session_id = "
        "m.session_id JOIN sessions s ON s.id = m.session_id WHERE ns.node_id = ?1 AND "
        "s.deleted_at IS NULL AND m.role = 'assistant' AND instr(m.body, 'zw-learned') > 0 AND "
        "instr(m.body, ?1) > 0 ORDER BY m.created_at LIMIT 1",
        node_id)));
    // A node without a review state gives a null card here, while its sessions and origin are
    // still filled in.
    Json card = TRY(review_card_query(connection, node_id, now));
    return Json{{"card", std::move(card)},
                {"sessions", std::move(sessions)},
                {"origin", origin ? Json::array({std::get<0>(*origin), std::get<1>(*origin)})
                                  : Json(nullptr)}};
}

Result<std::int64_t> grade(db::Connection& connection, std::string_view node_id, int rating,
                           std::int64_t now)
{
    // The state is read inside the transaction that replaces it, and commit comes last, so a
    // failing statement returns with neither the update nor the log row committed.
    auto transaction = TRY(db::Transaction::begin(connection));
    auto [stability, difficulty, last_review] =
        TRY((connection.query_one<double, double, std::int64_t>(
            "SELECT stability, difficulty, last_review FROM reviews WHERE node_id = ?1", node_id)));
    // The zeros fill due, reps and lapses, which apply_rating does not read; the UPDATE raises the
    // two counters in SQL.
    const Outcome outcome =
        apply_rating(ReviewState{stability, difficulty, 0, last_review, 0, 0}, rating, now);
    // The wait counts from the grade, not from the old due time: an interval of 3 at now = 1,000
    // gives 1,000 + 3 * 86,400,000 = 259,201,000.
    const std::int64_t due = now + outcome.interval * DAY_MS;
    // Every grade adds to reps, but only rating 1 adds to lapses.
    TRY(connection.execute(
        "UPDATE reviews SET stability = ?2, difficulty = ?3, due = ?4, last_review = ?5, reps = "
        "reps + 1, lapses = lapses + ?6 WHERE node_id = ?1",
        node_id, outcome.stability, outcome.difficulty, due, now, rating == 1 ? 1 : 0));
    // stats counts these rows for done_today and activity_report groups them by day, both by `at`,
    // so it has to be the time of the grade.
    TRY(connection.execute("INSERT INTO review_log(node_id, rating, at) VALUES (?1, ?2, ?3)",
                           node_id, rating, now));
    TRY(transaction.commit());
    return due;
}

} // namespace nivora::review
