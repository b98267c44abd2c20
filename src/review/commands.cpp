/*
 * Turns named calls into work on the review database: a handler reads the arguments it needs, runs
 * one function of this area and wraps the result in an Answer. Handlers that only read go through
 * read_committed, while graph_upsert and review_grade take db_lock and hold it as they write.
 * remind uses the host's notify instead of the database. A failed argument or query leaves the
 * handler through TRY, so its error becomes the reply.
 */
#include "review/commands.hpp"

#include "base/json_read.hpp"
#include "db/transaction.hpp"
#include "lib/app_state.hpp"
#include "lib/args.hpp"
#include "platform/clock.hpp"
#include "review/activity.hpp"
#include "review/cards.hpp"
#include "review/graph.hpp"

#include <utility>

namespace nivora::review {
namespace {

constexpr std::string_view NO_NOTIFICATIONS = "notifications are unavailable";

// A long read never holds up a command that writes.
template <class Read>
auto read_committed(const lib::Context& context, Read read)
    -> decltype(read(std::declval<db::Connection&>()))
{
    return lib::read_committed(context.app, std::move(read));
}

template <class T, class Read>
Result<std::vector<T>> arg_list(const lib::Call& call, std::string_view key, Read read)
{
    // Makes a reader of a whole list out of a reader of one element, so graph_upsert can pass
    // read_node and read_edge as they are.
    return lib::arg_record<std::vector<T>>(
        call, key, [&read](const Json& value) { return json_read::as_vector<T>(value, read); });
}

} // namespace

lib::Reply graph_upsert(const lib::Context& context, const lib::Call& call)
{
    // The arguments are parsed before the lock is taken, so a malformed list fails without holding
    // up other users of the database.
    auto session_id = TRY(lib::arg_optional_string(call, "sessionId"));
    auto nodes = TRY(arg_list<Node>(call, "nodes", read_node));
    auto edges = TRY(arg_list<Edge>(call, "edges", read_edge));
    auto db = TRY(lib::db_lock(context.app));
    TRY(upsert_graph(*db, session_id, nodes, edges, platform::now_ms()));
    return lib::Answer(Json(nullptr));
}

lib::Reply graph_get(const lib::Context& context, const lib::Call&)
{
    // read_graph gives JSON text already written, not a Json tree like the other reads.
    return lib::Answer(TRY(read_committed(context, read_graph)));
}

lib::Reply graph_recall(const lib::Context& context, const lib::Call&)
{
    // Taken once before the read, so all recalls in the answer are as of the same moment.
    const std::int64_t now = platform::now_ms();
    return lib::Answer(
        TRY(read_committed(context, [now](db::Connection& db) { return recall_map(db, now); })));
}

lib::Reply node_detail(const lib::Context& context, const lib::Call& call)
{
    auto id = TRY(lib::arg_string(call, "id"));
    const std::int64_t now = platform::now_ms();
    // Capturing `id` by reference works because read_committed hands back the read's result, so
    // the read is over before `id` goes out of scope.
    return lib::Answer(TRY(
        read_committed(context, [&id, now](db::Connection& db) { return detail(db, id, now); })));
}

lib::Reply review_card(const lib::Context& context, const lib::Call& call)
{
    auto id = TRY(lib::arg_string(call, "nodeId"));
    const std::int64_t now = platform::now_ms();
    return lib::Answer(TRY(read_committed(
        context, [&id, now](db::Connection& db) { return review_card_query(db, id, now); })));
}

lib::Reply reviews_due(const lib::Context& context, const lib::Call& call)
{
    auto until = TRY(lib::arg_i64(call, "until"));
    auto limit = TRY(lib::arg_i64(call, "limit"));
    const std::int64_t now = platform::now_ms();
    return lib::Answer(TRY(read_committed(context, [until, limit, now](db::Connection& db) {
        return due_cards(db, until, limit, now);
    })));
}

lib::Reply review_grade(const lib::Context& context, const lib::Call& call)
{
    auto id = TRY(lib::arg_string(call, "nodeId"));
    auto rating = TRY(lib::arg_u8(call, "rating"));
    // grade does not check the range itself: a 0 would count as a 3 in next_stability, yet raise
    // the difficulty more than a 1 does in next_difficulty.
    if (rating < 1 || rating > 4) return Error{"rating must be 1 to 4"};
    auto db = TRY(lib::db_lock(context.app));
    return lib::Answer(Json(TRY(grade(*db, id, rating, platform::now_ms()))));
}

lib::Reply review_stats(const lib::Context& context, const lib::Call& call)
{
    auto until = TRY(lib::arg_i64(call, "until"));
    auto day_start = TRY(lib::arg_i64(call, "dayStart"));
    return lib::Answer(TRY(read_committed(
        context, [until, day_start](db::Connection& db) { return stats(db, until, day_start); })));
}

lib::Reply activity(const lib::Context& context, const lib::Call& call)
{
    auto offset = TRY(lib::arg_i64(call, "offsetMin"));
    auto today = TRY(lib::arg_string(call, "today"));
    // activity_report compares this with the day as text, so it must be zero-padded like
    // 2024-09-01: "2024-9-01" would sort after "2024-10-01".
    auto since = TRY(lib::arg_string(call, "since"));
    return lib::Answer(TRY(read_committed(
        context, [&](db::Connection& db) { return activity_report(db, offset, today, since); })));
}

lib::Reply remind(const lib::Context& context, const lib::Call& call)
{
    auto title = TRY(lib::arg_string(call, "title"));
    auto body = TRY(lib::arg_string(call, "body"));
    // The host may have no notifier, so this is tested before the call and answered with an error.
    if (!context.handle.notify) return Error{std::string(NO_NOTIFICATIONS)};
    TRY(context.handle.notify(title, body));
    return lib::Answer(Json(nullptr));
}

std::vector<lib::Command> commands()
{
    return {
        {"graph_get", graph_get},
        {"graph_upsert", graph_upsert},
        {"graph_recall", graph_recall},
        {"node_detail", node_detail},
        {"reviews_due", reviews_due},
        {"review_card", review_card},
        {"review_grade", review_grade},
        {"review_stats", review_stats},
        {"activity", activity},
        // Waits on the session bus, up to its own time-out.
        {"remind", remind, lib::Runs::OwnThread},
    };
}

} // namespace nivora::review
