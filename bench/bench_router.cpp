// Router overhead: settings_get through the real router and set-up, in process.

#include "support/test_app.hpp"

#include <benchmark/benchmark.h>

#include <future>

namespace {

void BM_SettingsGetThroughRouter(benchmark::State& state)
{
    // Built once outside the loop, so set-up is not timed.
    nivora::test::TestApp app;
    for (auto _ : state) {
        auto reply = app.call("settings_get");
        benchmark::DoNotOptimize(reply);
        // Reports a failed reply as a benchmark error, not as a normal timing.
        if (!reply) state.SkipWithError(reply.error().message.c_str());
    }
}
BENCHMARK(BM_SettingsGetThroughRouter)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_UnknownNameRejected(benchmark::State& state)
{
    nivora::test::TestApp app;
    for (auto _ : state) {
        // Built anew on each pass because invoke takes the call by move; that cost is part of the
        // timing.
        nivora::lib::Call call;
        call.name = "settings_gex";
        bool taken = app.backend().invoke(std::move(call), [](nivora::lib::Reply) {});
        benchmark::DoNotOptimize(taken);
    }
}
BENCHMARK(BM_UnknownNameRejected);

} // namespace
