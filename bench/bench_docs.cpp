// The document library through the real router on a temporary data folder: importing a book,
// passage search over a library, and reading a large PDF back.

#include "support/test_app.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using nivora::Json;

// Made-up words with accents, so the tokenizer and the lower-casing do real work.
std::vector<std::string> vocabulary(std::mt19937& random, std::size_t count)
{
    const std::vector<std::string> syllables = {
        "ca",  "lo", "ri", "fo",  "tos", "sín", "te", "se", "ção", "mi", "tô", "con",
        "dri", "a",  "nú", "cle", "o",   "pro", "te", "í",  "na",  "gê", "ne"};
    std::vector<std::string> words;
    for (std::size_t i = 0; i < count; ++i) {
        std::string word;
        const int parts = 2 + static_cast<int>(random() % 4);
        for (int p = 0; p < parts; ++p)
            word += syllables[random() % syllables.size()];
        words.push_back(word);
    }
    return words;
}

// A page of about `bytes` bytes: sentences of words drawn with a skew, paragraphs between.
std::string page_text(std::mt19937& random, const std::vector<std::string>& words,
                      std::size_t bytes)
{
    std::string text;
    std::geometric_distribution<std::size_t> pick(0.01);
    while (text.size() < bytes) {
        for (int w = 0; w < 12; ++w) {
            text += words[std::min(pick(random), words.size() - 1)];
            text += ' ';
        }
        text.back() = '.';
        text += random() % 4 == 0 ? "\n\n" : " ";
    }
    return text;
}

Json book(std::mt19937& random, const std::vector<std::string>& words, int pages,
          std::size_t page_bytes)
{
    Json texts = Json::array();
    for (int p = 0; p < pages; ++p)
        texts.push_back(page_text(random, words, page_bytes));
    Json outline = Json::array();
    for (int p = 1; p <= pages; p += 20)
        outline.push_back({{"title", "Capítulo " + std::to_string(p)}, {"page", p}, {"depth", 0}});
    return Json{
        {"input",
         {{"title", "Livro"}, {"file_name", "livro.pdf"}, {"pages", texts}, {"outline", outline}}}};
}

double max_rss_mb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A 1,000-page book of about 3 MB of text, imported whole.
void BM_DocCreateThousandPageBook(benchmark::State& state)
{
    nivora::test::TestApp app;
    std::mt19937 random(1);
    const auto words = vocabulary(random, 5000);
    const Json args = book(random, words, 1000, 3000);
    const double rss_before = max_rss_mb();
    for (auto _ : state) {
        auto reply = app.call("doc_create", args);
        if (!reply) state.SkipWithError(reply.error().message.c_str());
        benchmark::DoNotOptimize(reply);
    }
    state.counters["text_mb"] = static_cast<double>(nivora::to_json_text(args).size()) / 1e6;
    // The high-water mark above what the process held with the input built.
    state.counters["peak_rss_growth_mb"] = max_rss_mb() - rss_before;
}
BENCHMARK(BM_DocCreateThousandPageBook)->Unit(benchmark::kMillisecond)->Iterations(5);

// Passage search in one book of a library of 100, with texts as the tutor sends them.
void BM_DocSearchInLibraryOfHundred(benchmark::State& state)
{
    nivora::test::TestApp app;
    std::mt19937 random(2);
    const auto words = vocabulary(random, 5000);
    std::vector<std::string> ids;
    for (int b = 0; b < 100; ++b) {
        auto reply = app.call("doc_create", book(random, words, 400, 2700));
        if (!reply) {
            state.SkipWithError(reply.error().message.c_str());
            return;
        }
        ids.push_back(std::get<Json>(*reply)["id"]);
    }

    std::vector<double> latencies_ms;
    std::size_t found = 0;
    for (auto _ : state) {
        std::string text = "Quero entender " + page_text(random, words, 300);
        const Json args{{"id", ids[random() % ids.size()]}, {"text", text}, {"limit", 6}};
        const auto start = std::chrono::steady_clock::now();
        auto reply = app.call("doc_search", args);
        latencies_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (!reply)
            state.SkipWithError(reply.error().message.c_str());
        else
            found += std::get<Json>(*reply).size();
    }
    std::sort(latencies_ms.begin(), latencies_ms.end());
    auto at = [&](double share) {
        return latencies_ms[std::min(latencies_ms.size() - 1,
                                     static_cast<std::size_t>(share * latencies_ms.size()))];
    };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p95_ms"] = at(0.95);
    state.counters["passages"] = static_cast<double>(found) / latencies_ms.size();
}
BENCHMARK(BM_DocSearchInLibraryOfHundred)->Unit(benchmark::kMillisecond)->Iterations(300);

// A 50 MB PDF read back whole. The handler reads the file once into the answer's buffer;
// nothing copies it after that (the window's bridge moves it into GBytes).
void BM_DocFileFiftyMegabytes(benchmark::State& state)
{
    nivora::test::TestApp app;
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    {
        std::ofstream out(app.home().data_dir() / "docs" / (id + ".pdf"), std::ios::binary);
        std::string block(1 << 20, '\0');
        std::mt19937 random(3);
        for (int mb = 0; mb < 50; ++mb) {
            for (auto& c : block)
                c = static_cast<char>(random());
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    for (auto _ : state) {
        auto reply = app.call("doc_file", {{"id", id}});
        if (!reply) state.SkipWithError(reply.error().message.c_str());
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 50 * (1 << 20));
}
BENCHMARK(BM_DocFileFiftyMegabytes)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
