// The one-time rebuild of the message search index at start-up, on a real database file.
#include "db/connection.hpp"
#include "db/message_index.hpp"
#include "db/migrations.hpp"
#include "db/schema.hpp"
#include "db/transaction.hpp"
#include "support/test_util.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace nivora;

// A fixed time rather than the clock, so that every run hands the migrations the same value.
constexpr std::int64_t NOW_MS = 1'750'000'000'000;
// Message i belongs to session i / 40: messages 0 to 39 share s0, and message 40 opens s1.
constexpr int MESSAGES_PER_SESSION = 40;

// An error becomes an exception that nothing here catches, so a failed step ends the run instead
// of yielding a timing.
template <class T> T must(Result<T> result)
{
    if (!result) throw std::runtime_error(result.error().message);
    return std::move(result).value();
}

// Overload resolution prefers this non-template to must<void>, so steps without a value never
// reach value().
void must(Result<void> result)
{
    if (!result) throw std::runtime_error(result.error().message);
}

// The fixture calls this for even i only, so the transcript is filled at 0, 10, 20 and so on, one
// learner message in five.
std::string learner_body(std::int64_t i)
{
    return Json{{"text", "Não entendi a parte " + std::to_string(i) +
                             " sobre derivadas parciais e a regra da cadeia, pode repetir?"},
                {"inkTranscript", i % 5 == 0 ? "f'(x) = 2x" : ""}}
        .dump();
}

// The fenced blocks hold JSON inside a JSON string. dump() escapes their quotes and newlines, and
// Json::parse in the per-row benchmark restores them.
std::string tutor_body(std::int64_t i)
{
    return Json{{"text", "Claro. Pense na função composta f(g(x)) como duas etapas; a taxa de "
                         "variação total é o produto das taxas de cada etapa (passo " +
                             std::to_string(i) +
                             ").\n```zw-question\n{\"prompt\":\"Qual é a derivada de sin(x²)?\","
                             "\"options\":[\"cos(x²)\",\"2x·cos(x²)\",\"2x·sin(x²)\"]}\n```\n"
                             "```zw-learned\n{\"label\":\"regra da cadeia\"}\n```"}}
        .dump();
}

// A migrated database holding `count` messages, built once per size. The folder goes last,
// after the connection in it is closed.
struct Fixture {
    // Must stay declared before connection, whose initialiser reads it.
    test::TempDir folder;
    db::Connection connection = must(db::Connection::open(folder / "nivora.db"));
};

// Kept until exit because the library may call a benchmark function several times while it settles
// the iteration count.
Fixture& fixture(std::int64_t count)
{
    static std::map<std::int64_t, std::unique_ptr<Fixture>> built;
    auto& slot = built[count];
    if (slot) return *slot;

    slot = std::make_unique<Fixture>();
    auto& connection = slot->connection;
    must(db::apply_schema(connection));
    // Runs before the inserts below, so this pass has none of these messages to index.
    must(db::run_migrations(connection, NOW_MS));

    // One transaction around all the rows avoids a commit per insert.
    auto transaction = must(db::Transaction::begin(connection));
    for (std::int64_t i = 0; i < count; ++i) {
        const std::string session = "s" + std::to_string(i / MESSAGES_PER_SESSION);
        // The session row goes in just before the first message that names it; 10'000 messages
        // make 250 sessions.
        if (i % MESSAGES_PER_SESSION == 0) {
            must(connection.execute("INSERT INTO sessions(id, title, goal, mode, phase, "
                                    "created_at, updated_at) VALUES (?1, 't', 'g', 'teach', "
                                    "'teach', ?2, ?2)",
                                    session, i));
        }
        const bool learner = i % 2 == 0;
        // With no column list, the five values depend on the column order of messages in the
        // schema.
        must(connection.execute("INSERT INTO messages VALUES (?1, ?2, ?3, ?4, ?5)",
                                "m" + std::to_string(i), session, learner ? "user" : "assistant",
                                learner ? learner_body(i) : tutor_body(i), i));
    }
    must(transaction.commit());
    return *slot;
}

// The start-up entry with only the re-index left to do.
void BM_StartupReindex(benchmark::State& state)
{
    auto& connection = fixture(state.range(0)).connection;
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores)
        state.PauseTiming();
        // Clearing the mark makes the re-index pending again for each iteration. The timer is
        // paused so that the delete isn't counted.
        must(connection.execute("DELETE FROM kv WHERE key = 'migrated.msg_fts'"));
        state.ResumeTiming();
        must(db::run_migrations(connection, NOW_MS));
    }
    // Items are messages, so the reported rate is messages per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StartupReindex)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// For comparison: index_message per row, whose delete by the unindexed msg_id scans the index.
void BM_ReindexThroughIndexMessage(benchmark::State& state)
{
    auto& connection = fixture(state.range(0)).connection;
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores)
        state.PauseTiming();
        must(connection.execute("DELETE FROM msg_fts"));
        state.ResumeTiming();
        // Reading the rows and parsing each body are inside the timed part.
        const auto rows = must((connection.query_all<std::string, std::string, std::string>(
            "SELECT id, role, body FROM messages")));
        for (const auto& [id, role, body] : rows) {
            must(db::index_message(connection, id, role, Json::parse(body)));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Each delete scans an index that grows with every row, so the scan work rises with the square of
// the count: 4'000 messages cost about four times as much as 2'000. Hence the small sizes and the
// single iteration.
BENCHMARK(BM_ReindexThroughIndexMessage)
    ->Arg(2'000)
    ->Arg(4'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
