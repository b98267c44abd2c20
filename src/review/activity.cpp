#include "review/activity.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <string_view>
#include <vector>

namespace nivora::review {
namespace {

std::optional<std::int64_t> parse_piece(std::string_view piece)
{
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty() ||
        !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

__int128 floor_div(__int128 a, __int128 b)
{
    const __int128 quotient = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? quotient - 1 : quotient;
}

} // namespace

std::optional<std::int64_t> parse_day(std::string_view text)
{
    std::int64_t parts[3] = {};
    for (int i = 0; i < 3; ++i) {
        const auto dash = text.find('-');
        if (dash == std::string_view::npos && i < 2) return std::nullopt;
        auto piece = parse_piece(text.substr(0, dash));
        if (!piece) return std::nullopt;
        parts[i] = *piece;
        text = dash == std::string_view::npos ? std::string_view() : text.substr(dash + 1);
    }
    // Days from the civil date in 128 bits: pieces are any 64-bit number, and the products
    // below overflow 64 bits long before the result does.
    const __int128 month = parts[1];
    const __int128 year = static_cast<__int128>(parts[0]) - (month <= 2 ? 1 : 0);
    const __int128 era = floor_div(year, 400);
    const __int128 year_of_era = year - era * 400;
    const __int128 day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + parts[2] - 1;
    const __int128 day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    const __int128 days = era * 146097 + day_of_era - 719468;
    if (days < std::numeric_limits<std::int64_t>::min() ||
        days > std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(days);
}

Streaks streaks_of(std::span<const std::int64_t> days, std::int64_t today)
{
    Streaks result;
    std::int64_t run = 0;
    for (std::size_t i = 0; i < days.size(); ++i) {
        run = (i > 0 && days[i - 1] != std::numeric_limits<std::int64_t>::max() &&
               days[i] == days[i - 1] + 1)
                  ? run + 1
                  : 1;
        result.best = std::max(result.best, run);
    }
    result.today = !days.empty() && days.back() == today;
    // Day numbers of real dates are far from the 64-bit ends; a hostile `today` is not.
    __int128 expected = result.today ? __int128(today) : __int128(today) - 1;
    for (auto it = days.rbegin(); it != days.rend(); ++it) {
        const __int128 wanted = expected - result.streak;
        if (*it == wanted) {
            ++result.streak;
        } else if (*it < wanted) {
            break;
        }
    }
    return result;
}

Result<Json> activity_report(db::Connection& connection, std::int64_t offset_min,
                             const std::string& today, const std::string& since)
{
    // Counts per day, in the order of the day's text, as GROUP BY day ORDER BY day gives them.
    struct Counts {
        std::int64_t reviews = 0;
        std::int64_t messages = 0;
    };
    std::map<std::string, Counts, std::less<>> by_day;
    // Rows come in time order, so nearly every row is of the day before it: that day's entry is
    // kept at hand, and the map is searched only when the day changes.
    const auto count = [&by_day](std::int64_t Counts::*field) {
        Counts* last = nullptr;
        const std::string* last_day = nullptr;
        return [&by_day, field, last, last_day](std::optional<std::string_view> day) mutable {
            // Beyond year 9999 date() gives NULL: no day at all.
            if (!day) return;
            if (!last || *last_day != *day) {
                auto at = by_day.try_emplace(std::string(*day)).first;
                last = &at->second;
                last_day = &at->first;
            }
            ++(last->*field);
        };
    };
    TRY(connection.query_each<std::optional<std::string_view>>(
        "SELECT date(at / 1000 - ?1 * 60, 'unixepoch') FROM review_log", count(&Counts::reviews),
        offset_min));
    // A body that is not JSON counts as not hidden, so one bad row never fails the calendar. This
    // WHERE is the index messages_learner_days's, word for word, so only that index is read.
    TRY(connection.query_each<std::optional<std::string_view>>(
        "SELECT date(created_at / 1000 - ?1 * 60, 'unixepoch') FROM messages WHERE role = 'user' "
        "AND (CASE WHEN json_valid(body) THEN json_extract(body, '$.hidden') END) IS NOT 1",
        count(&Counts::messages), offset_min));

    std::vector<std::int64_t> active;
    Json days = Json::array();
    for (const auto& [day, counts] : by_day) {
        if (auto number = parse_day(day)) active.push_back(*number);
        if (day >= since) {
            days.push_back(
                Json{{"day", day}, {"reviews", counts.reviews}, {"messages", counts.messages}});
        }
    }
    const Streaks streaks = streaks_of(active, parse_day(today).value_or(0));
    return Json{{"days", std::move(days)},
                {"streak", streaks.streak},
                {"best", streaks.best},
                {"today", streaks.today}};
}

} // namespace nivora::review
