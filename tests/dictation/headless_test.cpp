// The dictation commands through the real headless host.

#include "support/headless.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

namespace nivora::test {
namespace {

TEST(DictationHeadless, ModelsAndTheFirstChecksOfARecording)
{
    TempHome home;
    const Json channel = {{"$channel", true}};
    auto start = [&](const char* model) {
        return Json{{"model", model}, {"language", "pt"}, {"hint", ""}, {"onEvent", channel}};
    };
    // All four requests go in as one input, one per line, and the answers are found by id. The
    // home is new, so no model file exists: "large" is refused as an unknown name, while the known
    // "base" gets past that check and fails for want of its file.
    const auto run =
        run_headless(request(1, "dictation_models") + "\n" + request(2, "dictation_stop") + "\n" +
                     request(3, "dictation_start", start("large")) + "\n" +
                     request(4, "dictation_start", start("base")) + "\n");
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    // answer() gives a pointer, so each is checked for null before it is dereferenced; ASSERT ends
    // the test where EXPECT would go on.
    ASSERT_NE(run.answer(1), nullptr);
    const Json& models = (*run.answer(1))["ok"];
    EXPECT_EQ(models["gpu"], nullptr);
    EXPECT_EQ(models["recommended"], "base");
    ASSERT_EQ(models["models"].size(), 3u);
    for (const auto& model : models["models"])
        EXPECT_EQ(model["installed"], false);
    EXPECT_EQ(models["models"][2]["bytes"], 574041195);
    ASSERT_NE(run.answer(2), nullptr);
    EXPECT_EQ((*run.answer(2))["err"], "Não estava gravando.");
    ASSERT_NE(run.answer(3), nullptr);
    EXPECT_EQ((*run.answer(3))["err"], "modelo de voz desconhecido: large");
    ASSERT_NE(run.answer(4), nullptr);
    EXPECT_EQ((*run.answer(4))["err"], "Baixe um modelo de voz em Configurações › Voz.");
}

} // namespace
} // namespace nivora::test
