/*
 * In a test build, supplies a speech engine that loads no model and answers each decode with the
 * same fixed text, so dictation can run without the real library; otherwise its factory returns
 * null.
 */
#include "dictation/engine.hpp"

#ifndef NIVORA_DICTATION_TEST_BUILD
#define NIVORA_DICTATION_TEST_BUILD 0
#endif

namespace nivora::dictation {

#if NIVORA_DICTATION_TEST_BUILD
namespace {

class ScriptedModel final : public SpeechModel {
public:
    // Samples and parameters are ignored; the no-speech score is 0.
    Result<std::vector<DecodedSegment>> decode(const std::vector<float>&,
                                               const DecodeParams&) override
    {
        return std::vector<DecodedSegment>{{SCRIPTED_TEXT, 0.0f}};
    }
};

class ScriptedEngine final : public SpeechEngine {
public:
    Result<std::shared_ptr<SpeechModel>> load(const std::filesystem::path&) override
    {
        return std::shared_ptr<SpeechModel>(std::make_shared<ScriptedModel>());
    }
    std::optional<std::string> detect_gpu() override { return std::nullopt; }
};

} // namespace

std::shared_ptr<SpeechEngine> make_scripted_engine()
{
    return std::make_shared<ScriptedEngine>();
}
#else
// Must exist here too, since DictationState's constructor names it in every build.
std::shared_ptr<SpeechEngine> make_scripted_engine()
{
    return nullptr; // a release build decodes only with the real library
}
#endif

} // namespace nivora::dictation
