#pragma once

#include "lib/command.hpp"

namespace nivora::llm {

// Prices one call with the settings' price table and keeps it; answers the session's summary.
lib::Reply usage_add(const lib::Context& context, const lib::Call& call);
// {session_cost, session_tokens, total_cost}
lib::Reply usage_summary(const lib::Context& context, const lib::Call& call);
// {total_cost, saved, prompt, cache_read, cache_write, calls, since}
lib::Reply usage_stats(const lib::Context& context, const lib::Call& call);

// Cost and saving in US dollars of one call, prices in dollars per million tokens.
struct Priced {
    double cost;
    double saved;
};
Priced price_call(double price_in, double price_out, std::int64_t input, std::int64_t output,
                  std::int64_t cache_read, std::int64_t cache_write);

} // namespace nivora::llm
