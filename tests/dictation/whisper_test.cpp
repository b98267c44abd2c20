// The real speech library on a generated random-weight model: the layout check in front of its
// loader, loading, decoding and the load-failure text.

#include "dictation/engine.hpp"
#include "dictation/fixture.hpp"
#include "dictation/model_check.hpp"
#include "dictation/transcribe.hpp"
#include "support/test_util.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>

namespace nivora::dictation {
namespace {

// Reads in binary so that offsets into the string are offsets into the file. A file that cannot be
// opened gives an empty string, not an error.
std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates first, so a short variant never keeps the tail of a longer one written under the same
// name. The stream is a temporary and closes when the statement ends, so the file is complete
// before a check reads it.
void spit(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

// One generated model serves the whole suite, while each test gets its own m_dir. Tests must treat
// the shared model as read-only and write damaged or crafted variants through scratch, or one test
// would change what the next one loads.
class RealLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Held by pointer so that the directory is made when the suite starts and given up in
        // TearDownTestSuite, not during static initialization and program exit.
        s_dir = new test::TempDir();
        test::make_model(*s_dir / "tiny.bin");
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::filesystem::path good() { return *s_dir / "tiny.bin"; }
    std::filesystem::path scratch(const std::string& name) { return m_dir / name; }

    static test::TempDir* s_dir;
    test::TempDir m_dir;
};
test::TempDir* RealLibrary::s_dir = nullptr;

TEST_F(RealLibrary, LayoutCheckAcceptsTheModelAndRejectsDamage)
{
    // The untouched model has to pass first; otherwise the rejections below would say nothing
    // about the damage.
    EXPECT_EQ(check_model_file(good()), std::nullopt);
    const std::string bytes = slurp(good());
    // Header, hyper-parameters, mel filters and vocabulary boundaries, then cuts all through the
    // tensors, and the last tensor one byte short: the loader takes several of these for models.
    std::vector<std::size_t> cuts = {0,     2,     4,      8,      20,     47,
                                     48,    52,    56,     1000,   64376,  64377,
                                     64380, 64384, 300000, 602711, 602715, 602730};
    // Nineteen cuts at twentieths of what follows byte 602730. The loop stops before 20 because
    // 20/20 is the whole, valid file. The model must be longer than 602730 bytes, or the unsigned
    // difference would wrap.
    for (int i = 1; i <= 19; ++i)
        cuts.push_back(602730 + (bytes.size() - 602730) * i / 20);
    cuts.push_back(bytes.size() - 1);
    // 18 fixed cuts, 19 through the tensors and the one that drops the last byte.
    ASSERT_EQ(cuts.size(), 38u);
    for (std::size_t cut : cuts) {
        spit(scratch("cut.bin"), std::string_view(bytes).substr(0, cut));
        EXPECT_NE(check_model_file(scratch("cut.bin")), std::nullopt) << "cut at " << cut;
    }

    std::string duplicated = bytes; // conv2's bias under conv1's name: one twice, one missing
    const auto at = duplicated.find("encoder.conv2.bias");
    ASSERT_NE(at, std::string::npos);
    // Both names are 18 bytes long, so the stored name length and every later offset stay right,
    // and the repeated name is the only thing wrong with the file.
    duplicated.replace(at, 18, "encoder.conv1.bias");
    spit(scratch("twice.bin"), duplicated);
    EXPECT_EQ(check_model_file(scratch("twice.bin")), "duplicate tensor encoder.conv1.bias");

    // The decoder looked the space token up with map::at and threw at every decode without it.
    std::string no_space = bytes;
    // Comes to 48 + 8 + 64320 + 4 + 160 + 4 = 64544: the 32 tokens before this one take a
    // four-byte length and one byte each, and the last 4 skip this token's own length.
    const std::size_t space_at = 48 + 8 + 80 * 201 * 4 + 4 + 32 * (4 + 1) + 4; // token 32's byte
    // Proves that the offset really lands on the space token before it is overwritten.
    ASSERT_EQ(no_space[space_at], ' ');
    no_space[space_at] = 'x';
    spit(scratch("no-space.bin"), no_space);
    EXPECT_EQ(check_model_file(scratch("no-space.bin")), "no space token in the vocabulary");

    std::string wrong_magic = bytes;
    wrong_magic.replace(0, 4, "GGUF");
    spit(scratch("magic.bin"), wrong_magic);
    EXPECT_EQ(check_model_file(scratch("magic.bin")), "bad magic");

    // A file must end exactly where its last tensor ends; a single extra byte is refused as well.
    spit(scratch("longer.bin"), bytes + "x");
    EXPECT_NE(check_model_file(scratch("longer.bin")), std::nullopt);
    EXPECT_EQ(check_model_file(test::make_model(scratch("f32.bin"), "--ftype 0")), "all-f32 model");
    EXPECT_NE(check_model_file(scratch("absent.bin")), std::nullopt);
}

// A text context of 1 or 3 passed the check, loaded, and the first decode wrote past the
// library's token batch (a crash at every dictation after such a download).
TEST_F(RealLibrary, LayoutCheckWantsTheGeometryOfEveryRealModel)
{
    struct Case {
        const char* name;
        const char* arguments; // for the generator; the layout always matches the header
        std::optional<std::string> problem;
    };
    // 447 and 1499 lie one below the wanted values, so they show that the check asks for equality
    // and not for a minimum. The mel count is judged together with the vocabulary: 128 passes with
    // 51866 and fails with the default one, and 80 does the reverse.
    const Case cases[] = {
        {"multilingual", "", std::nullopt},
        {"large-v3 family", "--vocab 51866 --mels 128", std::nullopt},
        {"text context of 1", "--text-ctx 1", "text context is not 448"},
        {"text context of 3", "--text-ctx 3", "text context is not 448"},
        {"text context of 447", "--text-ctx 447", "text context is not 448"},
        {"audio context of 1", "--audio-ctx 1", "audio context is not 1500"},
        {"audio context of 1499", "--audio-ctx 1499", "audio context is not 1500"},
        {"one mel", "--mels 1", "mel count does not match the vocabulary"},
        {"v3 mels, multilingual vocabulary", "--mels 128",
         "mel count does not match the vocabulary"},
        {"v3 vocabulary, 80 mels", "--vocab 51866", "mel count does not match the vocabulary"},
        {"English vocabulary", "--vocab 51864", "not a multilingual vocabulary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The std::string is needed because two C strings cannot be joined with +. Each case
        // overwrites the same file.
        const auto path =
            test::make_model(scratch("crafted.bin"), std::string(c.arguments) + " --noise");
        EXPECT_EQ(check_model_file(path), c.problem);
    }
}

TEST_F(RealLibrary, GeneratedModelLoadsAndDecodes)
{
    auto engine = make_whisper_engine();
    EXPECT_EQ(engine->detect_gpu(), std::nullopt) << "a CPU-only build lists no GPU";
    auto model = engine->load(good());
    // ASSERT leaves the test before *model is used on a failure. The streamed message, with its
    // call to error(), is evaluated only when the assertion fails.
    ASSERT_TRUE(model) << model.error().message;

    std::vector<float> tone(32000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(0.17f * float(i));
    // A language code the library does not know must still decode, just as a known one does.
    for (const char* language : {"pt", "xx-unknown"}) {
        DecodeParams params;
        params.language = language;
        // Accents and a four-byte emoji put multi-byte characters through the tokenizer.
        params.prompt = "Olá, tudo bem? 😀";
        params.audio_ctx = audio_context_for(tone.size(), true, false);
        params.threads = 2;
        auto decoded = (*model)->decode(tone, params);
        ASSERT_TRUE(decoded) << language << ": " << decoded.error().message;
        const std::string text = collect_text(*decoded);
        // With random weights the words mean nothing, so the test asks for no particular text,
        // only that repair_utf8 finds nothing to change in it.
        EXPECT_EQ(repair_utf8(text), text) << "valid UTF-8";
    }
}

TEST_F(RealLibrary, LargeV3GeometryLoadsAndDecodes)
{
    // The engine is a temporary that goes out of scope with this statement, so the loaded model
    // has to work without the caller keeping it.
    auto model = make_whisper_engine()->load(
        test::make_model(scratch("v3.bin"), "--vocab 51866 --mels 128"));
    ASSERT_TRUE(model) << model.error().message;
    DecodeParams params;
    params.language = "pt";
    params.threads = 2;
    // Bounds how long random weights can go on producing tokens; the limit is taken from the same
    // length as the tone below.
    params.max_tokens = token_limit_for(PADDED_SAMPLES);
    std::vector<float> tone(PADDED_SAMPLES);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(0.11f * float(i));
    auto decoded = (*model)->decode(tone, params);
    EXPECT_TRUE(decoded) << decoded.error().message;
}

TEST_F(RealLibrary, AStoppedDecodeAnswersWhatItHasWithoutFailing)
{
    auto model = make_whisper_engine()->load(good());
    ASSERT_TRUE(model) << model.error().message;
    // Three windows of audio, so a decode that ignored the stop would have plenty to answer with.
    std::vector<float> tone(3 * PADDED_SAMPLES);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(0.13f * float(i));
    // Raised before the decode starts. The parameters hold only its address, so the flag must
    // outlive the decode calls.
    const std::atomic<bool> raised{true};
    DecodeParams cancelled;
    cancelled.cancel = &raised;
    DecodeParams overdue;
    // Already reached when decode is called, since the steady clock never runs backwards.
    overdue.deadline = std::chrono::steady_clock::now();
    for (DecodeParams* params : {&cancelled, &overdue}) {
        params->language = "pt";
        params->threads = 2;
        auto decoded = (*model)->decode(tone, *params);
        // Being stopped is not an error: the call succeeds and the list is simply empty.
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_TRUE(decoded->empty()) << "stopped before its first window";
    }
}

TEST_F(RealLibrary, PromptsAreCountedAndCutToTheModelsLimit)
{
    auto model = make_whisper_engine()->load(good());
    ASSERT_TRUE(model) << model.error().message;
    // 448 / 2 - 1 = 223 tokens.
    EXPECT_EQ((*model)->prompt_token_limit(), 448u / 2 - 1);
    EXPECT_EQ((*model)->count_tokens(""), 0u);
    // The generated vocabulary makes about a token of every byte of Portuguese text.
    std::string title;
    // The phrase is 30 bytes long, with two each for "ã" and "á", so the loop stops after 14
    // rounds at 420 bytes. At about a token a byte that is far above the limit of 223.
    while (title.size() < 400)
        title += "Sessão sobre ácidos e bases ";
    const std::string greeting = greeting_for("pt");
    // Shows that the uncut prompt is too long; without this the fitting below could pass by doing
    // nothing.
    EXPECT_GT((*model)->count_tokens(make_prompt("pt", title, "")), (*model)->prompt_token_limit());
    const std::string fitted = fitted_prompt(**model, "pt", title, "");
    EXPECT_LE((*model)->count_tokens(fitted), (*model)->prompt_token_limit());
    // rfind from position 0 is a starts-with test: the greeting stays whole and the title keeps
    // its beginning, so what is cut comes off the end.
    EXPECT_EQ(fitted.rfind(greeting + " Sessão sobre ácidos", 0), 0u) << fitted;
    // Together with the upper bound this allows 216 to 223 tokens.
    EXPECT_GT((*model)->count_tokens(fitted), (*model)->prompt_token_limit() - 8)
        << "the hint keeps all the room there is";
}

TEST_F(RealLibrary, DamagedFilesGiveTheLoadFailureText)
{
    auto engine = make_whisper_engine();
    const std::string bytes = slurp(good());
    spit(scratch("notes.txt"), "not a model at all");
    spit(scratch("short.bin"), std::string_view(bytes).substr(0, bytes.size() - 1));
    test::make_model(scratch("text3.bin"), "--text-ctx 3");
    // Three different reasons to fail: no model at all, a file one byte short, and a complete
    // layout with a text context the check refuses. All of them must give the same user-facing
    // text, without the check's own reason.
    for (const char* name : {"notes.txt", "short.bin", "text3.bin"}) {
        // A new cache for each file, so that no earlier attempt can affect the result.
        ModelCache cache;
        auto loaded = load_model(cache, *engine, scratch(name));
        ASSERT_FALSE(loaded) << name;
        EXPECT_EQ(loaded.error().message,
                  "Não consegui carregar o modelo de voz: Failed to create a new whisper context.");
        // A failed load must leave no entry behind that a later dictation could pick up.
        EXPECT_TRUE(cache.contexts.empty());
    }
}

} // namespace
} // namespace nivora::dictation
