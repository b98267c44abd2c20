// search, message_add and sessions_list through the real router on a real database file, at
// 100,000 and 1,000,000 messages (100 per session) with 10,000 document passages.

#include "db/connection.hpp"
#include "db/transaction.hpp"
#include "support/test_app.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "made_up_words.hpp"

namespace {

using namespace nivora;

// Message i belongs to session "s" + i / 100, so message 250 lands in s2 and 100,000 messages make
// 1,000 sessions.
constexpr int MESSAGES_PER_SESSION = 100;
constexpr int PASSAGES = 10'000;
constexpr int VOCABULARY = 5'000;
constexpr int RARE_EVERY = 50'000; // the rare word is in one message of this many

// Turns a failed Result into an exception, so a seeding step that fails stops the build of the
// database instead of leaving rows out unnoticed.
template <class T> T must(Result<T> result)
{
    if (!result) throw std::runtime_error(result.error().message);
    return std::move(result).value();
}

void must(Result<void> result)
{
    if (!result) throw std::runtime_error(result.error().message);
}

std::string word(std::uint32_t n)
{
    return bench::made_up_word(n);
}

// Advances the caller's seed by 18 steps for each text, so neighbouring messages differ while a
// run from the same starting seed gives the same texts again.
std::string message_text(std::int64_t i, std::uint32_t& seed)
{
    // Every message has "derivada"; about one in ten "regra" and "cadeia".
    std::string text = "Sobre a derivada:";
    for (int w = 0; w < 18; ++w) {
        seed = seed * 1'664'525u + 1'013'904'223u;
        text += ' ';
        // The low bits of such a generator repeat after short periods, because its modulus is a
        // power of two (unsigned wrap-around), so the lowest eight are dropped before the
        // remainder is taken.
        text += word((seed >> 8) % VOCABULARY);
    }
    if (i % 10 == 0) text += " pela regra da cadeia";
    // Hits i = 7, 50,007, 100,007 and so on: 2 messages out of 100,000 and 20 out of 1,000,000.
    // Passage 7 gets the word too, as passages use the same function.
    if (i % RARE_EVERY == 7) text += " quasímodo";
    return text;
}

struct Fixture {
    nivora::test::TestApp app;
};

// Builds the database for a size on first use and keeps it for the life of the process, so
// benchmarks with the same size share it. Rows added by BM_MessageAdd are therefore still there
// for a benchmark that runs later.
Fixture& fixture(std::int64_t messages)
{
    static std::map<std::int64_t, std::unique_ptr<Fixture>> built;
    auto& slot = built[messages];
    if (slot) return *slot;
    slot = std::make_unique<Fixture>();
    auto connection = must(db::Connection::open(slot->app.home().db_path()));
    // One transaction around the whole seeding; without it each insert would commit on its own,
    // and a million commits would take far longer than the benchmark.
    auto transaction = must(db::Transaction::begin(connection));
    std::uint32_t seed = 1;
    for (std::int64_t i = 0; i < messages; ++i) {
        const std::string session = "s" + std::to_string(i / MESSAGES_PER_SESSION);
        // True at i = 0, 100, 200 and so on, so the session row exists before its first message,
        // and i doubles as a rising timestamp.
        if (i % MESSAGES_PER_SESSION == 0) {
            must(connection.execute(
                "INSERT INTO sessions(id, title, goal, mode, phase, created_at, updated_at) "
                "VALUES (?1, ?2, 'entender derivadas', 'teach', 'teach', ?3, ?3)",
                session, "Sessão " + word(static_cast<std::uint32_t>(i)), i));
        }
        const std::string id = "m" + std::to_string(i);
        const std::string text = message_text(i, seed);
        must(connection.execute("INSERT INTO messages VALUES (?1, ?2, 'user', ?3, ?4)", id, session,
                                to_json_text(Json{{"text", text}}), i));
        // The index row takes the plain text, while the messages row above holds it wrapped in
        // JSON.
        must(connection.execute("INSERT INTO msg_fts(text, msg_id) VALUES (?1, ?2)", text, id));
    }
    must(connection.execute("INSERT INTO documents VALUES ('d', 'Livro', 'l.pdf', 500, 0, '[]', "
                            "0)"));
    for (int i = 0; i < PASSAGES; ++i) {
        // Twenty passages to a page: passages 0 to 19 are on page 1 and passage 9,999 is on page
        // 500, the page count given in the document row.
        must(connection.execute("INSERT INTO doc_chunks(doc_id, page_start, page_end, text) "
                                "VALUES ('d', ?1, ?1, ?2)",
                                i / 20 + 1, message_text(i, seed)));
    }
    // The app reads through a connection other than this one, so the rows must be committed before
    // the fixture is handed out.
    must(transaction.commit());
    return *slot;
}

// Times each call and reports the median and the 95th percentile in ms.
template <class Fn> void timed(benchmark::State& state, Fn&& fn)
{
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    // With 30 samples this is index 28, with 200 it is index 190. There must be at least one
    // sample, which the fixed iteration counts below provide.
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void call(benchmark::State& state, nivora::test::TestApp& app, const std::string& name,
          const Json& args)
{
    auto reply = app.call(name, args);
    // Marks the run as failed, so that a quick error reply does not pass for a fast command.
    if (!reply) state.SkipWithError(reply.error().message.c_str());
    benchmark::DoNotOptimize(reply);
}

// A word in very few messages, a word in every message, and three words that occur together in one
// message out of ten. The second benchmark argument is the index here.
const char* const QUERIES[] = {"quasímodo", "derivada", "derivada regra cadeia"};

void BM_Search(benchmark::State& state)
{
    auto& app = fixture(state.range(0)).app;
    const std::string text = QUERIES[state.range(1)];
    state.SetLabel(text);
    timed(state, [&] { call(state, app, "search", {{"text", text}}); });
}
BENCHMARK(BM_Search)
    ->ArgsProduct({{100'000, 1'000'000}, {0, 1, 2}})
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

void BM_MessageAdd(benchmark::State& state)
{
    auto& app = fixture(state.range(0)).app;
    std::uint32_t seed = 7;
    std::int64_t i = 0;
    timed(state, [&] {
        // Session s1 exists at both sizes and grows by one message per iteration. The text is made
        // inside the timed call, so its small cost is part of the figure.
        call(
            state, app, "message_add",
            {{"sessionId", "s1"}, {"role", "user"}, {"body", {{"text", message_text(++i, seed)}}}});
    });
}
BENCHMARK(BM_MessageAdd)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

// 1,000,000 messages are 10,000 sessions.
void BM_SessionsList(benchmark::State& state)
{
    auto& app = fixture(state.range(0)).app;
    // An explicit empty object, because a default-constructed Json is null.
    timed(state, [&] { call(state, app, "sessions_list", Json::object()); });
}
BENCHMARK(BM_SessionsList)->Arg(1'000'000)->Iterations(30)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
