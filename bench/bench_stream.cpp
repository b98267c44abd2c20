// Model streaming through llm_stream against the same stand-in stream read with the HTTP client
// alone: time to first delta (p50, p95), events per second relayed in order, the peak resident
// size while relaying a 10 MB stream, and a 2 MB reply of 50,000 deltas scripted as the
// stand-in's own events (as bench/reply_window.py streams it into the window), read alone and
// relayed whole. Prints the figures; run by hand.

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
#include <limits>
#include <mutex>
#include <sys/resource.h>
#include <vector>

namespace {

using namespace nivora;
using Clock = std::chrono::steady_clock;

// One event as one line: JSON escapes any newline inside the text, so the only line break is the
// one that ends the event.
std::string data_line(const std::string& text)
{
    return "data: " +
           to_json_text(Json{{"type", "content_block_delta"}, {"delta", {{"text", text}}}}) + "\n";
}

// Checks a numbered stream without storing it. Messages may arrive on another thread while
// run_stream polls for the end, so both sides take the mutex.
class Counter final : public Channel {
public:
    bool send(const Json& message) override
    {
        std::lock_guard lock(mutex);
        // Stamped at the first message of whatever type; numbered_stream opens directly with a
        // delta, with no message_start before it.
        if (count == 0) first = Clock::now();
        ++count;
        const auto& type = message["type"];
        // The delta with index n must carry the text n. If "0" is followed by "2", the second is
        // compared with "1" and in_order stays false from then on, so a lost, merged or swapped
        // delta shows. The counter advances only for deltas, since the type is tested first.
        if (type == "delta" && message["text"] != std::to_string(deltas++)) in_order = false;
        // An error ends the wait as well, so a failed stream does not hold the program until the
        // time limit.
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

// The channel of a long reply: its deltas joined, to compare with the text sent.
class Joiner final : public Channel {
public:
    bool send(const Json& message) override
    {
        std::lock_guard lock(mutex);
        const auto& type = message["type"];
        if (type == "delta") {
            text += message["text"].get<std::string>();
            ++deltas;
        }
        if (type == "done" || type == "error") {
            ended = true;
            // Kept so that the report can say whether the reply closed with done or with error.
            last = message;
        }
        return true;
    }
    std::mutex mutex;
    std::string text;
    std::size_t deltas = 0;
    bool ended = false;
    Json last;
};

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts its own copy, so the caller's samples keep their order. With 40 values, p = 0.5 picks
// index 20 and p = 0.95 index 38; the clamp covers p = 1. The list must not be empty, because
// size() - 1 would wrap around.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

// Each event's text is its own index, which is what Counter checks. Padding is a line of colons: a
// line that starts with a colon is a comment in an event stream, so it adds bytes but no events.
std::string numbered_stream(std::size_t events, std::size_t pad)
{
    std::string body;
    for (std::size_t i = 0; i < events; ++i)
        body += data_line(std::to_string(i)) + std::string(pad, ':') + (pad ? "\n" : "");
    return body + "data: {\"type\":\"message_stop\"}\n";
}

// About `size` characters of Markdown with formulas, the shape of bench/reply_window.py's.
std::string long_reply(std::size_t size)
{
    std::string text;
    // Whole steps are added until the size is reached, so the text can run past it by less than
    // one step. The exponent goes from 2 to 10 and starts again.
    for (int i = 0; text.size() < size; ++i) {
        const std::string n = std::to_string(i);
        text += "Passo " + n + ": a derivada de $x^" + std::to_string(i % 9 + 2) +
                "$ vale, e $$\\sqrt{x+" + n + "}$$ tambem.\n\n- item **" + n + "**\n- outro\n\n";
    }
    return text;
}

// The stand-in's events of a reply of `text` in deltas of `piece` bytes (ASCII text, so no cut
// falls inside a character).
Json reply_events(const std::string& text, std::size_t piece)
{
    Json events = Json::array();
    events.push_back({{"type", "message_start"}, {"message", {{"usage", {{"input_tokens", 12}}}}}});
    // The piece size must be above zero or the loop would not advance. The last delta may be
    // shorter, as substr stops at the end of the text.
    for (std::size_t at = 0; at < text.size(); at += piece)
        events.push_back(
            {{"type", "content_block_delta"}, {"delta", {{"text", text.substr(at, piece)}}}});
    events.push_back({{"type", "message_stop"}});
    return events;
}

// On Linux ru_maxrss is in KiB and is the peak of the whole process so far. It never falls, so a
// later reading grows only by what goes beyond every earlier peak.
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
    // Base64 lets an arbitrary body travel inside the JSON of the control request. A stream is
    // queued again before each request that is to read it.
    auto queue = [&](const std::string& body, std::size_t chunk) {
        standin.control("POST", "/hosted/stream",
                        {{"body_base64", base64_encode(body)}, {"chunk_bytes", chunk}});
    };
    // Runs one llm_stream call to its end and returns the moment just before the call, so the
    // caller can subtract it from the counter's own stamp.
    auto run_stream = [&](Counter& counter) {
        lib::Call call;
        call.name = "llm_stream";
        call.args = {{"request", request}};
        // The deleter does nothing because the counter lives on the caller's stack. It must
        // outlive the stream, which is why the code below waits for the closing message.
        call.channels["onEvent"] = std::shared_ptr<Channel>(&counter, [](Channel*) {});
        const auto start = Clock::now();
        auto reply = app.call(std::move(call));
        if (!reply) std::abort();
        // The reply to the call is not taken as the end of the stream; only a done or error
        // message on the channel sets ended.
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
    // Direct and relayed runs alternate, so a slow spell of the machine falls on both lists alike.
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
            // Only the first chunk that contains a delta sets the time; later chunks leave it
            // alone.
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
    // Covers the whole run, from just before the call until the wait for the closing message
    // returns.
    const double seconds = ms(Clock::now() - begun) / 1000;
    // The event count includes every message on the channel, so the closing one is counted along
    // with the deltas.
    std::printf("relayed %zu events of a %.1f MB stream in %.2f s: %.0f events/s, in order: %s\n",
                counter.count, big.size() / 1e6, seconds, counter.count / seconds,
                counter.in_order ? "yes" : "NO");
    std::printf("peak resident size: %ld KiB before, %ld KiB after the 10 MB stream\n", rss_before,
                max_rss_kib());

    const std::string reply = long_reply(2'000'000);
    const Json long_stream = {
        {"events", reply_events(reply, 40)}, {"chunk_bytes", 65536}, {"delay_ms", 20}};
    auto stand_in_seconds = [&] {
        const Json last = standin.control("GET", "/hosted/streams")["streams"].back();
        return (last["ended_ms"].get<double>() - last["started_ms"].get<double>()) / 1000;
    };
    standin.control("POST", "/hosted/stream", long_stream);
    platform::HttpRequest alone;
    alone.method = "POST";
    alone.url = standin.base_url() + "/v1/messages";
    alone.headers = {{"x-api-key", token}, {"content-type", "application/json"}};
    alone.body = "{}";
    alone.at_most_once = true;
    alone.max_body_bytes = std::numeric_limits<std::size_t>::max(); // as llm_stream reads it
    std::size_t read_bytes = 0;
    alone.on_data = [&](std::string_view chunk) {
        // Counts raw stream bytes, with the JSON around each delta, so the total is well above the
        // 2 MB of text.
        read_bytes += chunk.size();
        return true;
    };
    const auto read_start = Clock::now();
    const bool read_whole = http->send(alone).ok();
    const double read_seconds = ms(Clock::now() - read_start) / 1000;
    // The delta count is rounded up: a reply of 2,000,001 bytes in pieces of 40 gives 50,001
    // deltas, the last one a single byte long.
    std::printf("2 MB reply in %zu deltas, HTTP client alone: %.1f MB in %.2f s (stand-in sending "
                "%.2f s)%s\n",
                (reply.size() + 39) / 40, read_bytes / 1e6, read_seconds, stand_in_seconds(),
                read_whole ? "" : ", FAILED");

    // The same script is queued a second time, so the relay reads exactly what the client alone
    // has just read.
    standin.control("POST", "/hosted/stream", long_stream);
    Joiner joiner;
    lib::Call call;
    call.name = "llm_stream";
    call.args = {{"request", request}};
    call.channels["onEvent"] = std::shared_ptr<Channel>(&joiner, [](Channel*) {});
    const auto relay_start = Clock::now();
    if (!app.call(std::move(call))) std::abort();
    test::wait_until(
        [&] {
            std::lock_guard lock(joiner.mutex);
            return joiner.ended;
        },
        std::chrono::seconds(600));
    const double relay_seconds = ms(Clock::now() - relay_start) / 1000;
    // Held until main returns. It is declared after joiner, so it is released before the mutex
    // inside joiner is destroyed.
    std::lock_guard lock(joiner.mutex);
    std::printf("2 MB reply, llm_stream: %zu deltas in %.2f s (stand-in sending %.2f s), %.2fx "
                "the client alone, ended with %s, text whole: %s\n",
                joiner.deltas, relay_seconds, stand_in_seconds(), relay_seconds / read_seconds,
                joiner.last.value("type", "nothing").c_str(), joiner.text == reply ? "yes" : "NO");
    return 0;
}
