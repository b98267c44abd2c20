// The scheduler alone, and grading and the due list on a real database of 10k and 100k nodes.
#include "db/connection.hpp"
#include "db/migrations.hpp"
#include "db/review_init.hpp"
#include "db/schema.hpp"
#include "db/transaction.hpp"
#include "review/cards.hpp"
#include "review/fsrs.hpp"
#include "support/test_util.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace nivora;

// Due dates, past reviews and grading all use this one time, so the data does not shift with the
// day of the run.
constexpr std::int64_t NOW_MS = 1'750'000'000'000;

template <class T> T must(Result<T> result)
{
    if (!result) throw std::runtime_error(result.error().message);
    return std::move(result).value();
}

// The folder goes last, after the connection in it is closed.
struct Fixture {
    // Must stay declared before connection, which opens its file inside this folder.
    test::TempDir folder;
    db::Connection connection = must(db::Connection::open(folder / "nivora.db"));
};

// `count` nodes with review states spread over the next 100 days, built once per size.
db::Connection& graph(std::int64_t count)
{
    // Both database benchmarks use the same sizes and so share these connections. Whatever grading
    // writes stays there for the due list to read.
    static std::map<std::int64_t, std::unique_ptr<Fixture>> built;
    auto& slot = built[count];
    if (slot) return slot->connection;
    slot = std::make_unique<Fixture>();
    auto& connection = slot->connection;
    if (auto done = db::apply_schema(connection); !done) throw std::runtime_error("schema");
    if (auto done = db::run_migrations(connection, NOW_MS); !done)
        throw std::runtime_error("migrations");
    auto transaction = must(db::Transaction::begin(connection));
    for (std::int64_t i = 0; i < count; ++i) {
        const std::string id = "n" + std::to_string(i);
        must(connection.execute("INSERT INTO nodes(id, label, statement, created_at) VALUES (?1, "
                                "?1, 'A statement of moderate length about the idea.', ?2)",
                                id, NOW_MS));
        // Last reviews lie 0 to 96 days back; node 100 gets 100 % 97 = 3 days.
        const std::int64_t last = NOW_MS - (i % 97) * review::DAY_MS;
        // The due step is 86.4 seconds per node in milliseconds, so 1'000 nodes span a day. Node
        // 5'000 falls due five days after its last review. Stability runs from 1 to 300 and
        // difficulty from 1 to 9.
        must(connection.execute("INSERT INTO reviews(node_id, stability, difficulty, due, "
                                "last_review) VALUES (?1, ?2, ?3, ?4, ?5)",
                                id, 1.0 + double(i % 300), 1.0 + double(i % 9), last + i * 86'400,
                                last));
    }
    if (auto done = transaction.commit(); !done) throw std::runtime_error("commit");
    return connection;
}

void BM_SchedulerRating(benchmark::State& state)
{
    // These carry over from one iteration to the next, so each rating works on the result of the
    // one before.
    double s = db::INITIAL_STABILITY, d = db::INITIAL_DIFFICULTY, days = 0;
    int rating = 1;
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores)
        const double r = review::recall_at(s, days);
        // Uses the difficulty from before this rating, so it has to come ahead of the update of d.
        const double next = review::next_stability(s, d, r, rating);
        d = review::next_difficulty(d, rating);
        const auto interval = review::interval_days(next);
        benchmark::DoNotOptimize(interval);
        // Starting again above 1000 keeps stability from growing without limit over a long run.
        s = next > 1000 ? db::INITIAL_STABILITY : next;
        // Turns the interval into a varied wait of under 17 days; an interval of 20 gives 3.
        days = static_cast<double>(interval % 17);
        // Cycles through 1, 2, 3, 4 and back to 1.
        rating = rating % 4 + 1;
    }
}
BENCHMARK(BM_SchedulerRating);

void BM_ReviewGrade(benchmark::State& state)
{
    auto& connection = graph(state.range(0));
    std::int64_t i = 0;
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores)
        // 7919 shares no factor with either size, so the walk jumps about yet visits every node
        // once before repeating. With 10'000 nodes it goes n0, n7919, n5838.
        const std::string id = "n" + std::to_string((i * 7919) % state.range(0));
        benchmark::DoNotOptimize(must(review::grade(connection, id, int(i % 4) + 1, NOW_MS)));
        ++i;
    }
}
BENCHMARK(BM_ReviewGrade)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// A full page of 50 due cards, as the review screen asks for.
void BM_ReviewsDue(benchmark::State& state)
{
    auto& connection = graph(state.range(0));
    // As built, the 10'000 set has no due date later than about ten days after NOW_MS, well within
    // the 30 days passed here, so a page of 50 can be filled.
    for (auto _ : state) // NOLINT(clang-analyzer-deadcode.DeadStores)
        benchmark::DoNotOptimize(
            must(review::due_cards(connection, NOW_MS + 30 * review::DAY_MS, 50, NOW_MS)));
}
BENCHMARK(BM_ReviewsDue)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
