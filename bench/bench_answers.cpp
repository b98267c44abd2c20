// sessions_list, session_get and graph_get through the real router at a heavy learner's size,
// each alternated in one loop with its floor: the same SQL on the same file through plain sqlite3
// calls, writing the JSON text into a buffer. Reports the minimum of each and their ratio, in
// wall time and in the process's CPU time (which a loaded machine's run queue does not stretch).
//
// NIVORA_BENCH_KEEP=<folder> keeps the seeded data folder there (for answer_memory.py).

#include "db/connection.hpp"
#include "db/transaction.hpp"
#include "platform/runtime.hpp"
#include "support/test_app.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <time.h>
#include <variant>

namespace {

using namespace nivora;

// Upper bound for the seed, not an exact count: the share of each later session is rounded down in
// seed().
constexpr int MESSAGES = 100'000;
constexpr int LONG_SESSION_MESSAGES = 2'000; // the first session's, the rest share the others
constexpr int IDEAS = 20'000;
constexpr int EDGES = 35'000;
constexpr int ROUNDS = 7; // after one warm-up round

// Unwraps a Result or throws its message, so a failed step ends the run instead of being timed.
// The value is moved out, which also lets it carry move-only types.
template <class T> T must(Result<T> result)
{
    if (!result) throw std::runtime_error(result.error().message);
    return std::move(result).value();
}

void must(Result<void> result)
{
    if (!result) throw std::runtime_error(result.error().message);
}

// Zipf-like Portuguese-looking text: common words first, then made-up accented ones.
class Words {
public:
    // Joins count words with single spaces; a count of 0 gives an empty string. About a third of
    // the draws pick a common word, the others build one from three syllables.
    std::string text(int count)
    {
        static const char* common[] = {"de", "a", "o", "que", "e", "do", "da", "em", "um", "para"};
        static const char* syllables[] = {"ca", "de", "ri", "vo",  "lu",  "ta",  "me",  "so",
                                          "pa", "ni", "gu", "ber", "tro", "lan", "ção", "mí"};
        std::string out;
        for (int w = 0; w < count; ++w) {
            if (w > 0) out += ' ';
            const std::uint32_t r = next();
            if (r % 3 == 0) {
                out += common[(r >> 4) % 10];
                continue;
            }
            // The modulus is itself drawn, from 1 to 4096, so small n come up more often than
            // large ones and some made-up words repeat far more than others. n stays below 4096,
            // which is 16 cubed, so the three base-16 digits read below cover it whole. For n =
            // 291 the digits are 3, 2, 1 and the word is "vo" + "ri" + "de".
            std::uint32_t n = (r >> 4) % (1u + (r >> 20) % 4096);
            for (int i = 0; i < 3; ++i, n /= 16)
                out += syllables[n % 16];
        }
        return out;
    }
    // A linear congruential step that relies on unsigned wrap-around at 32 bits. The seed is fixed
    // and the state moves on with every call, so adding or removing a draw anywhere changes all
    // the text after it.
    std::uint32_t next() { return m_seed = m_seed * 1'664'525u + 1'013'904'223u; }

private:
    std::uint32_t m_seed = 1;
};

// The bodies as the page stores them through message_add.
std::string learner_body(Words& words, std::int64_t i)
{
    // One row number in 40 takes the long hidden form, with 200 words against the 12 to 41 of the
    // plain one. The pages are two neighbours between 1 and 301: row 2083 gives 283 + 1 and 283 +
    // 2, so 284 and 285.
    if (i % 40 == 3) {
        return to_json_text(Json{{"text", "[source] " + words.text(200)},
                                 {"hidden", true},
                                 {"source", {{"pages", {i % 300 + 1, i % 300 + 2}}}}});
    }
    return to_json_text(Json{{"text", words.text(12 + i % 30)}});
}

// The fenced blocks sit inside the message's text, so the plan is serialised once on its own and
// then escaped again as part of the outer string. Stored bodies are therefore dense in
// backslashes, which a command that parses and rewrites them has to work through and the floor
// merely copies.
std::string tutor_body(Words& words)
{
    const Json plan = {{"goal", words.text(6)},
                       {"nodes",
                        {{{"id", "n1"}, {"label", words.text(2)}, {"premises", Json::array()}},
                         {{"id", "n2"}, {"label", words.text(3)}, {"premises", {"n1"}}}}}};
    const std::string text = words.text(60) + "\n```zw-question\n{\"q\":\"" + words.text(10) +
                             "?\"}\n```\n" + words.text(20) + "\n```zw-plan\n" +
                             to_json_text(plan) + "\n```";
    return to_json_text(Json{{"text", text}});
}

// A two-node plan in which b rests on a. It is stored as JSON text in the session's plan column,
// which the floor later splices in as it stands.
std::string small_plan(Words& words)
{
    return to_json_text(Json{{"goal", words.text(5)},
                             {"nodes",
                              {{{"id", "a"}, {"label", words.text(2)}, {"premises", Json::array()}},
                               {{"id", "b"}, {"label", words.text(2)}, {"premises", {"a"}}}}}});
}

// Holds one seeded data folder with both ways into it: the router through app, and the plain
// connection. The destructor's body runs before the members are destroyed, so the plain connection
// closes while app is still there. Closing a null handle does nothing, which covers a fixture that
// failed before the floor was opened.
struct Fixture {
    test::TestApp app;
    sqlite3* floor_db = nullptr;
    ~Fixture() { sqlite3_close_v2(floor_db); }
};

// Fills an empty schema in one transaction, so the many thousand inserts share a single commit.
// Sessions go in first, then the messages and ideas that name them, then the edges between ideas.
void seed(db::Connection& connection, int sessions)
{
    Words words;
    auto transaction = must(db::Transaction::begin(connection));
    std::int64_t t = 1'600'000'000'000;
    for (int s = 0; s < sessions; ++s) {
        const std::string id = "s" + std::to_string(s);
        // updated_at grows by 1000 per session plus a draw below 1000, so no two sessions tie and
        // the list's order is fully determined. Every third session has a subject and the others
        // NULL, so both branches of the optional columns are used.
        must(connection.execute(
            "INSERT INTO sessions(id, title, goal, mode, phase, plan, created_at, updated_at, "
            "doc_id, subject) VALUES (?1, ?2, ?3, 'teach', 'teach', ?4, ?5, ?6, NULL, ?7)",
            id, "Sessão " + words.text(3), words.text(8), small_plan(words), t + s,
            t + s * 1000 + words.next() % 1000,
            s % 3 == 0 ? std::optional<std::string>("Cálculo") : std::nullopt));
    }
    // Integer division drops the remainder. With 2,000 sessions each later one gets 98,000 / 1,999
    // = 49 messages, 99,951 rows in all; with 10,000 it gets 9, and 91,991 rows in all. The max
    // keeps a single session from dividing by zero.
    const int others = (MESSAGES - LONG_SESSION_MESSAGES) / std::max(1, sessions - 1);
    std::int64_t rows = 0;
    for (int s = 0; s < sessions; ++s) {
        const int count = s == 0 ? LONG_SESSION_MESSAGES : others;
        const std::string session = "s" + std::to_string(s);
        // rows runs on across sessions while m restarts in each. Message ids stay unique that way
        // and created_at keeps rising, and each session still opens with a learner's message.
        for (int m = 0; m < count; ++m, ++rows) {
            const bool learner = m % 2 == 0;
            must(connection.execute(
                "INSERT INTO messages(id, session_id, role, body, created_at) VALUES (?1, ?2, "
                "?3, ?4, ?5)",
                "m" + std::to_string(rows), session, learner ? "user" : "assistant",
                learner ? learner_body(words, rows) : tutor_body(words), t + rows * 1000));
        }
    }
    for (int n = 0; n < IDEAS; ++n) {
        const std::string id = "idea-" + std::to_string(n);
        const std::string session = "s" + std::to_string(n % sessions);
        must(connection.execute("INSERT INTO nodes(id, label, statement, session_id, created_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?5)",
                                id, words.text(3), words.text(18), session, t + n));
        must(connection.execute("INSERT INTO node_sessions(node_id, session_id) VALUES (?1, ?2)",
                                id, session));
    }
    for (int e = 0; e < EDGES; ++e) {
        const auto src = words.next() % IDEAS;
        // The offset added to src lies between 1 and IDEAS - 1, so after the wrap dst can never
        // equal src. For src 19,999 and offset 1 the result is idea 0.
        const auto dst = (src + 1 + words.next() % (IDEAS - 1)) % IDEAS;
        // A pair drawn twice must not stop the seed, so the stored edges can number fewer than
        // EDGES.
        must(connection.execute("INSERT OR IGNORE INTO edges(src, dst) VALUES (?1, ?2)",
                                "idea-" + std::to_string(src), "idea-" + std::to_string(dst)));
    }
    must(transaction.commit());
}

// Builds the data for a session count on first use and hands the same one to later benchmarks with
// that count, so the three that run at 2,000 sessions share one seeding. The reference stays valid
// until the program ends, since the map is static and owns each fixture by pointer.
Fixture& fixture(int sessions)
{
    static std::map<int, std::unique_ptr<Fixture>> built;
    auto& slot = built[sessions];
    if (slot) return *slot;
    slot = std::make_unique<Fixture>();
    const auto path = slot->app.home().db_path();
    {
        // The inner block closes the seeding connection before the folder is copied and before the
        // floor's connection opens.
        auto connection = must(db::Connection::open(path));
        seed(connection, sessions);
    }
    if (const char* keep = std::getenv("NIVORA_BENCH_KEEP")) {
        const auto target = std::filesystem::path(keep) / std::to_string(sessions);
        // Whatever an earlier run left under this session count is deleted first, so the kept
        // folder holds one seeding and not a mix of two.
        std::filesystem::remove_all(target);
        std::filesystem::create_directories(target);
        std::filesystem::copy(slot->app.home().data_home(), target / "data",
                              std::filesystem::copy_options::recursive);
    }
    // Read-only, so a floor statement cannot change the rows that the command reads in the next
    // round.
    if (sqlite3_open_v2(path.c_str(), &slot->floor_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open the floor's connection");
    return *slot;
}

// The floor's JSON text: escapes as JSON needs, stored JSON spliced in unchecked.
class FloorText {
public:
    // Appends without escaping: for punctuation, key names and text that is already JSON.
    void raw(std::string_view text) { out += text; }
    // Writes a column as a quoted JSON string. Bytes from 0x20 up, other than the quote and the
    // backslash, pass through unchanged, so UTF-8 sequences stay whole. A NULL column comes out as
    // an empty string here; columns that may be NULL go through optional_text.
    void text(sqlite3_stmt* statement, int column)
    {
        const auto* p = sqlite3_column_text(statement, column);
        // Asked for after sqlite3_column_text, so the length is that of the UTF-8 text just
        // returned.
        const int n = sqlite3_column_bytes(statement, column);
        out += '"';
        for (int i = 0; i < n; ++i) {
            const unsigned char c = p[i];
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        out += '"';
    }
    void optional_text(sqlite3_stmt* statement, int column)
    {
        if (sqlite3_column_type(statement, column) == SQLITE_NULL)
            out += "null";
        else
            text(statement, column);
    }
    // Copies a column that already holds JSON, with no quotes or escapes added. Nothing is parsed,
    // so the output is valid JSON only if the stored text is.
    void stored(sqlite3_stmt* statement, int column)
    {
        if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
            out += "null";
            return;
        }
        out.append(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                   sqlite3_column_bytes(statement, column));
    }
    void integer(sqlite3_stmt* statement, int column)
    {
        out += std::to_string(sqlite3_column_int64(statement, column));
    }

    std::string out;
};

// The caller owns the statement and must finalize it. On failure SQLite leaves the handle null, so
// there is nothing to release before the throw.
sqlite3_stmt* prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    return statement;
}

// Keys are written in alphabetical order while the columns keep the order of the SELECT, which is
// why the indexes jump about. A column added in the middle of SESSION_SQL shifts the numbers used
// here.
void session_fields(FloorText& out, sqlite3_stmt* st)
{
    // Columns: id, title, goal, mode, phase, plan, created_at, updated_at, count, doc_id, subject.
    out.raw("{\"created_at\":");
    out.integer(st, 6);
    out.raw(",\"doc_id\":");
    out.optional_text(st, 9);
    out.raw(",\"goal\":");
    out.text(st, 2);
    out.raw(",\"id\":");
    out.text(st, 0);
    out.raw(",\"message_count\":");
    out.integer(st, 8);
    out.raw(",\"mode\":");
    out.text(st, 3);
    out.raw(",\"phase\":");
    out.text(st, 4);
    out.raw(",\"plan\":");
    out.stored(st, 5);
    out.raw(",\"subject\":");
    out.optional_text(st, 10);
    out.raw(",\"title\":");
    out.text(st, 1);
    out.raw(",\"updated_at\":");
    out.integer(st, 7);
    out.raw("}");
}

// A macro and not a constant, so that the compiler can join it with the WHERE clause that follows;
// the trailing space keeps the two apart. The message count is a subquery that runs for each
// session returned.
#define SESSION_SQL                                                                                \
    "SELECT id, title, goal, mode, phase, plan, created_at, updated_at, (SELECT COUNT(*) FROM "    \
    "messages m WHERE m.session_id = sessions.id), doc_id, subject FROM sessions "

std::size_t floor_sessions_list(sqlite3* db)
{
    FloorText out;
    sqlite3_stmt* st =
        prepare(db, SESSION_SQL "WHERE deleted_at IS NULL ORDER BY updated_at DESC, rowid");
    out.raw("[");
    for (bool first = true; sqlite3_step(st) == SQLITE_ROW; first = false) {
        if (!first) out.raw(",");
        session_fields(out, st);
    }
    out.raw("]");
    sqlite3_finalize(st);
    // Returning the length lets the caller compare it with the command's answer, and makes the
    // text a result that is used.
    return out.out.size();
}

// Answers for session s0, the long one. The session is rendered into a buffer of its own and its
// statement finalized before the messages are read, because its key comes after "messages" in the
// answer.
std::size_t floor_session_get(sqlite3* db)
{
    FloorText session;
    sqlite3_stmt* st = prepare(db, SESSION_SQL "WHERE id = 's0'");
    if (sqlite3_step(st) == SQLITE_ROW) session_fields(session, st);
    sqlite3_finalize(st);
    FloorText out;
    out.raw("{\"messages\":[");
    st = prepare(db, "SELECT id, session_id, role, body, created_at FROM messages WHERE "
                     "session_id = 's0' ORDER BY created_at ASC, rowid");
    for (bool first = true; sqlite3_step(st) == SQLITE_ROW; first = false) {
        out.raw(first ? "{\"body\":" : ",{\"body\":");
        out.stored(st, 3);
        out.raw(",\"created_at\":");
        out.integer(st, 4);
        out.raw(",\"id\":");
        out.text(st, 0);
        out.raw(",\"role\":");
        out.text(st, 2);
        out.raw(",\"session_id\":");
        out.text(st, 1);
        out.raw("}");
    }
    sqlite3_finalize(st);
    out.raw("],\"session\":");
    out.raw(session.out);
    out.raw("}");
    return out.out.size();
}

// Neither statement has an ORDER BY, so rows come in whatever order SQLite scans them. The caller
// compares only the length of the text, which the order does not change.
std::size_t floor_graph_get(sqlite3* db)
{
    FloorText out;
    out.raw("{\"edges\":[");
    sqlite3_stmt* st = prepare(db, "SELECT src, dst FROM edges");
    for (bool first = true; sqlite3_step(st) == SQLITE_ROW; first = false) {
        out.raw(first ? "{\"dst\":" : ",{\"dst\":");
        out.text(st, 1);
        out.raw(",\"src\":");
        out.text(st, 0);
        out.raw("}");
    }
    sqlite3_finalize(st);
    out.raw("],\"nodes\":[");
    st = prepare(db, "SELECT id, label, statement, session_id, created_at FROM nodes");
    for (bool first = true; sqlite3_step(st) == SQLITE_ROW; first = false) {
        out.raw(first ? "{\"created_at\":" : ",{\"created_at\":");
        out.integer(st, 4);
        out.raw(",\"id\":");
        out.text(st, 0);
        out.raw(",\"label\":");
        out.text(st, 1);
        out.raw(",\"session_id\":");
        out.optional_text(st, 3);
        out.raw(",\"statement\":");
        out.text(st, 2);
        out.raw("}");
    }
    sqlite3_finalize(st);
    out.raw("]}");
    return out.out.size();
}

// The answer's text as a host sends it, whichever form the command answers in.
std::size_t answer_size(const lib::Reply& reply)
{
    if (!reply) throw std::runtime_error(reply.error().message);
    // This runs inside the timed span, so an answer held as a Json value also pays for being
    // turned into text, as the floor pays for writing its own. Answers already held as bytes or
    // text cost only a size lookup.
    return std::visit(
        [](const auto& answer) -> std::size_t {
            using T = std::decay_t<decltype(answer)>;
            if constexpr (std::is_same_v<T, Json>)
                return to_json_text(answer).size();
            else if constexpr (std::is_same_v<T, lib::Bytes>)
                return answer.size();
            else
                return answer.text.size();
        },
        *reply);
}

// Wall and process CPU time, in ms.
struct Clock {
    double wall_ms;
    double cpu_ms;
};

// The CPU clock adds up all threads of the process, so work the router does on another thread is
// counted too. Both parts are brought to milliseconds: 2 s and 500,000,000 ns make 2,500.
Clock now()
{
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return {std::chrono::duration<double, std::milli>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count(),
            cpu.tv_sec * 1e3 + cpu.tv_nsec / 1e6};
}

Clock since(const Clock& start)
{
    const Clock end = now();
    return {end.wall_ms - start.wall_ms, end.cpu_ms - start.cpu_ms};
}

// The two minima are kept apart, so the least wall time and the least CPU time may come from
// different rounds.
void keep_least(Clock& least, const Clock& one)
{
    least.wall_ms = std::min(least.wall_ms, one.wall_ms);
    least.cpu_ms = std::min(least.cpu_ms, one.cpu_ms);
}

// Runs the command and its floor in turn on the same file and reports the least of each as
// counters. Taking them alternately lets a slow spell of the machine fall on both sides of the
// ratio.
void against_floor(benchmark::State& state, const std::string& command, const Json& args,
                   std::size_t (*floor)(sqlite3*))
{
    // Fetched before the loop, so seeding is never part of a timed round.
    auto& f = fixture(static_cast<int>(state.range(0)));
    constexpr double NONE = std::numeric_limits<double>::infinity();
    Clock command_least{NONE, NONE};
    Clock floor_least{NONE, NONE};
    std::size_t command_bytes = 0;
    std::size_t floor_bytes = 0;
    int round = 0;
    for (auto _ : state) {
        Clock start = now();
        command_bytes = answer_size(f.app.call(command, args));
        const Clock one = since(start);
        start = now();
        floor_bytes = floor(f.floor_db);
        const Clock other = since(start);
        // The library wants seconds and gets the command's time alone, so its own time column
        // leaves the floor out. That column includes the warm-up round; the counters below do not.
        state.SetIterationTime(one.wall_ms / 1000);
        // The benchmarks ask for ROUNDS + 1 iterations, so 8 run and 7 count. With a single
        // iteration the minima would stay infinite.
        if (round++ == 0) continue; // warm-up
        keep_least(command_least, one);
        keep_least(floor_least, other);
    }
    double load[1] = {0};
    getloadavg(load, 1);
    state.counters["command_ms"] = command_least.wall_ms;
    state.counters["floor_ms"] = floor_least.wall_ms;
    state.counters["ratio"] = command_least.wall_ms / floor_least.wall_ms;
    state.counters["command_cpu_ms"] = command_least.cpu_ms;
    state.counters["floor_cpu_ms"] = floor_least.cpu_ms;
    state.counters["cpu_ratio"] = command_least.cpu_ms / floor_least.cpu_ms;
    state.counters["answer_MB"] = static_cast<double>(command_bytes) / 1e6;
    // Compares lengths from the last round, not contents: 1 means that both sides wrote the same
    // number of bytes.
    state.counters["same_size"] = command_bytes == floor_bytes ? 1 : 0;
    state.counters["load"] = load[0];
}

void BM_SessionsList(benchmark::State& state)
{
    against_floor(state, "sessions_list", Json::object(), floor_sessions_list);
}
void BM_SessionGet(benchmark::State& state)
{
    // The id must match the one written into floor_session_get's SQL, or the two sides would
    // answer for different sessions.
    against_floor(state, "session_get", {{"id", "s0"}}, floor_session_get);
}
void BM_GraphGet(benchmark::State& state)
{
    against_floor(state, "graph_get", Json::object(), floor_graph_get);
}

// 2,000 sessions is the heavy learner's count; 10,000 the largest measured.
BENCHMARK(BM_SessionsList)
    ->Arg(2'000)
    ->Arg(10'000)
    ->Iterations(ROUNDS + 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionGet)
    ->Arg(2'000)
    ->Iterations(ROUNDS + 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphGet)
    ->Arg(2'000)
    ->Iterations(ROUNDS + 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // As both hosts do first thing. Without it each pool thread that runs a command has an arena
    // of its own, and a large answer faults in fresh pages on whichever thread it lands, a cost
    // the hosts do not pay and the floor, always on this thread, never meets.
    nivora::platform::bound_allocator_arenas();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
