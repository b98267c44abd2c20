// Model streaming through llm_stream against the same stand-in stream read with the HTTP client
// alone: time to first delta (p50, p95), events per second relayed in order, and the peak
// resident size while relaying a 10 MB stream. Prints the figures; run by hand.

#include "base/base64.hpp"
#include "platform/clock.hpp"
#include "platform/http.hpp"
#include "support/standin_client.hpp"
#include "support/test_app.hpp"
#include "support/test_util.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/resource.h>
#include <vector>

namespace {

using namespace nivora;
using Clock = std::chrono::steady_clock;

std::string data_line(const std::string& text)
{
    return "data: " +
           to_json_text(Json{{"type", "content_block_delta"}, {"delta", {{"text", text}}}}) + "\n";
}

class Counter final : public Channel {
public:
    bool send(const Json& message) override
    {
        std::lock_guard lock(mutex);
        if (count == 0) first = Clock::now();
        ++count;
        const auto& type = message["type"];
        if (type == "delta" && message["text"] != std::to_string(deltas++)) in_order = false;
        if (type == "done" || type == "error") ended = true;
        return true;
    }
    std::mutex mutex;
    Clock::time_point first;
    std::size_t count = 0;
    std::size_t deltas = 0;
    bool in_order = true;
    bool ended = false;
};

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

std::string numbered_stream(std::size_t events, std::size_t pad)
{
    std::string body;
    for (std::size_t i = 0; i < events; ++i)
        body += data_line(std::to_string(i)) + std::string(pad, ':') + (pad ? "\n" : "");
    return body + "data: {\"type\":\"message_stop\"}\n";
}

long max_rss_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main()
{
    test::StandIn standin;
    test::ScopedEnv server("NIVORA_SERVER", standin.base_url());
    test::ScopedEnv keyring("NIVORA_KEYRING", "file");
    test::TestApp app;
    standin.seed_account("bench@exemplo.com", "senha-boa-1");
    app.ok("account_login", {{"email", "bench@exemplo.com"}, {"password", "senha-boa-1"}});
    const Json state = standin.state();
    const std::string token = state["account"]["tokens"][0]["token"].get<std::string>();
    const Json request = {
        {"provider_id", "nivora"},
        {"model", "m"},
        {"messages", {{{"role", "user"}, {"content", {{{"type", "text"}, {"text", "Oi"}}}}}}}};
    auto queue = [&](const std::string& body, std::size_t chunk) {
        standin.control("POST", "/hosted/stream",
                        {{"body_base64", base64_encode(body)}, {"chunk_bytes", chunk}});
    };
    auto run_stream = [&](Counter& counter) {
        lib::Call call;
        call.name = "llm_stream";
        call.args = {{"request", request}};
        call.channels["onEvent"] = std::shared_ptr<Channel>(&counter, [](Channel*) {});
        const auto start = Clock::now();
        auto reply = app.call(std::move(call));
        if (!reply) std::abort();
        test::wait_until(
            [&] {
                std::lock_guard lock(counter.mutex);
                return counter.ended;
            },
            std::chrono::seconds(120));
        return start;
    };

    auto http = platform::HttpClient::create().value();
    const std::string small = numbered_stream(20, 0);
    constexpr int RUNS = 40;
    std::vector<double> direct, relayed;
    for (int i = 0; i < RUNS; ++i) {
        queue(small, 64);
        platform::HttpRequest plain;
        plain.method = "POST";
        plain.url = standin.base_url() + "/v1/messages";
        plain.headers = {{"x-api-key", token}, {"content-type", "application/json"}};
        plain.body = "{}";
        plain.at_most_once = true; // as llm_stream sends it: a connection of its own
        std::optional<Clock::time_point> first;
        plain.on_data = [&](std::string_view chunk) {
            if (!first && chunk.find("content_block_delta") != std::string_view::npos)
                first = Clock::now();
            return true;
        };
        const auto start = Clock::now();
        (void)http->send(plain);
        if (!first) std::abort();
        direct.push_back(ms(*first - start));

        queue(small, 64);
        Counter counter;
        const auto begun = run_stream(counter);
        relayed.push_back(ms(counter.first - begun));
    }
    std::printf("time to first delta, HTTP client alone: p50 %.2f ms, p95 %.2f ms\n",
                percentile(direct, 0.5), percentile(direct, 0.95));
    std::printf("time to first delta, llm_stream:        p50 %.2f ms, p95 %.2f ms\n",
                percentile(relayed, 0.5), percentile(relayed, 0.95));

    const std::string big = numbered_stream(200000, 16); // about 10 MB
    queue(big, 16384); // the script itself (base64 in JSON) is counted before
    const long rss_before = max_rss_kib();
    Counter counter;
    const auto begun = run_stream(counter);
    const double seconds = ms(Clock::now() - begun) / 1000;
    std::printf("relayed %zu events of a %.1f MB stream in %.2f s: %.0f events/s, in order: %s\n",
                counter.count, big.size() / 1e6, seconds, counter.count / seconds,
                counter.in_order ? "yes" : "NO");
    std::printf("peak resident size: %ld KiB before, %ld KiB after the 10 MB stream\n", rss_before,
                max_rss_kib());
    return 0;
}
