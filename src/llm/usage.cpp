/*
 * Prices model calls, keeps a row for each in the usage table and answers sums over it. usage_add
 * works out cost and saving with price_call, inserts the row and reads the summary back under one
 * database lock; usage_summary gives the same summary without writing. usage_stats sums money over
 * the whole table but tokens only from a stored start time. The stored input already contains the
 * cache reads and writes, and the queries rely on that.
 */
#include "llm/usage.hpp"

#include "db/kv.hpp"
#include "lib/app_state.hpp"
#include "lib/args.hpp"
#include "lib/hosted.hpp"
#include "platform/clock.hpp"

#include <charconv>
#include <optional>

namespace nivora::llm {
namespace {

constexpr std::string_view INSERT_USAGE =
    "INSERT INTO usage(session_id, model, input, output, cache_read, cache_write, cost, saved, "
    "created_at)\nVALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// Cached tokens are inside input, so adding the cache columns would count them twice. SUM over no
// rows is NULL, which COALESCE turns into 0.
constexpr std::string_view SESSION_SUMS =
    "SELECT COALESCE(SUM(cost), 0), COALESCE(SUM(input + output), 0) FROM usage WHERE "
    "session_id = ?1";
constexpr std::string_view TOTAL_COST = "SELECT COALESCE(SUM(cost), 0) FROM usage";
constexpr std::string_view COST_AND_SAVED =
    "SELECT COALESCE(SUM(cost), 0), COALESCE(SUM(saved), 0) FROM usage";
constexpr std::string_view TOKENS_SINCE =
    "SELECT COALESCE(SUM(input), 0), COALESCE(SUM(cache_read), 0), COALESCE(SUM(cache_write), "
    "0), COUNT(*)\nFROM usage WHERE created_at >= ?1";

// Summed in the stored input; the counts come from the page, so the sum is checked.
constexpr std::string_view INPUT_OVERFLOW =
    "input + cacheRead + cacheWrite does not fit in a 64-bit integer";

Result<Json> session_summary(db::Connection& db, const std::optional<std::string>& session_id)
{
    auto [session_cost, session_tokens] =
        TRY((db.query_one<double, std::int64_t>(SESSION_SUMS, session_id)));
    const double total_cost = TRY(db.query_one<double>(TOTAL_COST));
    return Json{{"session_cost", session_cost},
                {"session_tokens", session_tokens},
                {"total_cost", total_cost}};
}

// A signed decimal with an optional leading sign and nothing else.
std::optional<std::int64_t> parse_since(const std::string& text)
{
    std::string_view digits = text;
    // from_chars accepts a minus but no plus, so the plus is cut off first: "+17" gives 17.
    const bool plus = !digits.empty() && digits.front() == '+';
    if (plus) digits.remove_prefix(1);
    // Without the second test "+-5" would pass as -5 once its plus is gone.
    if (digits.empty() || (plus && digits.front() == '-')) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number beyond 64 bits sets the error; "12a" yields 12 but stops before the end, so it is
    // refused too.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

} // namespace

// Cache reads cost a tenth of the input price, cache writes 1.25 times it. With prices 3 and 15,
// input 1000, output 500, 10000 read and 2000 written: (1000 + 1000 + 2500) * 3 + 500 * 15 =
// 21000, so cost is 0.021 and saved is (9000 - 500) * 3 / 1e6 = 0.0255.
Priced price_call(double price_in, double price_out, std::int64_t input, std::int64_t output,
                  std::int64_t cache_read, std::int64_t cache_write)
{
    const auto in = static_cast<double>(input);
    const auto out = static_cast<double>(output);
    const auto cr = static_cast<double>(cache_read);
    const auto cw = static_cast<double>(cache_write);
    const double cost = ((in + 0.1 * cr + 1.25 * cw) * price_in + out * price_out) / 1e6;
    // Negative when writes outweigh reads: 1000 written and none read gives -250 input tokens'
    // worth.
    const double saved = (0.9 * cr - 0.25 * cw) * price_in / 1e6;
    return {cost, saved};
}

lib::Reply usage_add(const lib::Context& context, const lib::Call& call)
{
    const auto session_id = TRY(lib::arg_optional_string(call, "sessionId"));
    const auto model = TRY(lib::arg_string(call, "model"));
    const auto input = TRY(lib::arg_i64(call, "input"));
    const auto output = TRY(lib::arg_i64(call, "output"));
    const auto cache_read = TRY(lib::arg_optional_i64(call, "cacheRead")).value_or(0);
    const auto cache_write = TRY(lib::arg_optional_i64(call, "cacheWrite")).value_or(0);
    std::int64_t stored_input = 0;
    if (__builtin_add_overflow(input, cache_read, &stored_input) ||
        __builtin_add_overflow(stored_input, cache_write, &stored_input)) {
        return lib::argument_error(call, "input", INPUT_OVERFLOW);
    }

    // Held for the whole command, so the answer holds this row and no half-done write.
    auto db = TRY(lib::db_lock(context.app));
    const lib::Settings settings = TRY(lib::load_settings(*db));
    // A model missing from the price table is still recorded, with cost and saving 0.
    lib::PricePair prices{0, 0};
    if (auto it = settings.prices.find(model); it != settings.prices.end()) prices = it->second;
    // Takes the plain input, not stored_input: the cached tokens have their own rates and would
    // otherwise be charged twice.
    const Priced priced = price_call(prices[0], prices[1], input, output, cache_read, cache_write);
    TRY(db->execute(INSERT_USAGE, session_id, model, stored_input, output, cache_read, cache_write,
                    priced.cost, priced.saved, platform::now_ms()));
    return lib::Answer(TRY(session_summary(*db, session_id)));
}

lib::Reply usage_summary(const lib::Context& context, const lib::Call& call)
{
    const auto session_id = TRY(lib::arg_optional_string(call, "sessionId"));
    return lib::Answer(TRY(lib::read_committed(
        context.app, [&](db::Connection& db) { return session_summary(db, session_id); })));
}

lib::Reply usage_stats(const lib::Context& context, const lib::Call& /*call*/)
{
    return lib::Answer(TRY(lib::read_committed(context.app, [](db::Connection& db) -> Result<Json> {
        const auto stored = TRY(db::kv_get(db, db::KV_USAGE_CACHE_SINCE));
        // A missing or malformed start time both end as no start, and the token query then counts
        // from 0.
        const std::optional<std::int64_t> since = stored ? parse_since(*stored) : std::nullopt;
        auto [total_cost, saved] = TRY((db.query_one<double, double>(COST_AND_SAVED)));
        auto [prompt, cache_read, cache_write, calls] =
            TRY((db.query_one<std::int64_t, std::int64_t, std::int64_t, std::int64_t>(
                TOKENS_SINCE, since.value_or(0))));
        // Null tells the page that no start is set, which a 0 could not.
        Json since_ms = nullptr;
        if (since) since_ms = *since;
        return Json{{"total_cost", total_cost},
                    {"saved", saved},
                    {"prompt", prompt},
                    {"cache_read", cache_read},
                    {"cache_write", cache_write},
                    {"calls", calls},
                    {"since", std::move(since_ms)}};
    })));
}

} // namespace nivora::llm
