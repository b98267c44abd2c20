/*
 * Answers the dictation commands, from listing, fetching and removing models to starting, stopping
 * and cancelling a recording. commands() ties each handler to one shared DictationState, which
 * must outlive the returned table. The state's slot holds at most one session and is touched only
 * under its lock; the epoch, read and raised under that same lock, tells a start that a stop or
 * cancel arrived while it was setting up. Sessions are taken out under the lock but finished or
 * discarded after it is released.
 */
#include "dictation/commands.hpp"

#include "lib/app_state.hpp"
#include "lib/args.hpp"
#include "platform/fs.hpp"

#include <cerrno>
#include <unistd.h>

namespace nivora::dictation {
namespace {

using lib::Call;
using lib::Context;
using lib::Reply;

// An override answers without asking the speech engine: true gives a fixed name, false gives none.
std::optional<std::string> detect_gpu(DictationState& state)
{
    if (state.gpu_override) {
        if (*state.gpu_override) return std::string("Test GPU");
        return std::nullopt;
    }
    auto found = state.speech_engine().detect_gpu();
    // The name ends up in a JSON reply, which has to be valid UTF-8.
    if (found) found = repair_utf8(*found);
    return found;
}

Reply dictation_models(DictationState& state, const Context& context, const Call&)
{
    // One probe decides both fields, so the reported GPU and the recommended model agree within a
    // reply.
    const auto gpu = detect_gpu(state);
    Json models = Json::array();
    for (const auto& row : MODEL_FILES) {
        models.push_back({{"id", row.id},
                          {"bytes", row.bytes},
                          {"installed", is_installed(context.app.whisper_dir / row.file_name)}});
    }
    return Answer(Json{{"gpu", gpu ? Json(*gpu) : Json(nullptr)},
                       {"recommended", gpu ? "turbo" : "base"},
                       {"models", std::move(models)}});
}

// The id is looked up before any transfer begins, and the reply comes only once download_model has
// returned.
Reply dictation_download(DictationState& state, const Context& context, const Call& call)
{
    const std::string id = TRY(lib::arg_string(call, "id"));
    auto progress = TRY(lib::arg_channel(call, "onProgress"));
    const ModelFile* row = TRY(model_file(id));
    TRY(download_model(state.downloads, context.app.whisper_dir, *context.app.http, *row,
                       std::move(progress)));
    return Answer(Json(nullptr));
}

Reply dictation_remove(DictationState& state, const Context& context, const Call& call)
{
    const std::string id = TRY(lib::arg_string(call, "id"));
    const auto path = TRY(model_path(context.app.whisper_dir, id));
    // The cache lock is a temporary that lasts to the end of this statement, so it is released
    // before the file is deleted. If the deletion fails, the eviction still stands.
    evict_model(*state.model_cache->lock(), path); // waits for a transcription thread
    // Removing a model whose file is absent is an error too, reported with the system's text.
    if (::unlink(path.c_str()) != 0) return Error{platform::os_error_text(errno)};
    return Answer(Json(nullptr));
}

// Takes the current recording out of the slot; a stop or cancel also marks any start still
// setting up as overtaken.
std::unique_ptr<DictationSession> take_recording(DictationState& state, bool ends_recording)
{
    auto slot = state.recording.lock();
    if (ends_recording) ++state.epoch;
    // Moving out leaves the slot null, so when two stops race, one gets the session and the other
    // gets null.
    return std::move(*slot);
}

// Works in three phases: empty the slot and note the epoch, build the session without the lock,
// then install it if the epoch is unchanged. If the start noted 4 and a cancel made it 5, the new
// session is dropped, yet the caller still gets the normal null answer.
Reply dictation_start(DictationState& state, const Context& context, const Call& call)
{
    const std::string model = TRY(lib::arg_string(call, "model"));
    const std::string language = TRY(lib::arg_string(call, "language"));
    const std::string hint = TRY(lib::arg_string(call, "hint"));
    auto events = TRY(lib::arg_channel(call, "onEvent"));

    const bool gpu = detect_gpu(state).has_value();
    const auto& whisper_dir = context.app.whisper_dir;
    StartRequest request;
    // The first table row's file is passed along only when there is no GPU and that file is
    // installed; otherwise base_model keeps its default.
    if (!gpu) {
        const auto base = whisper_dir / MODEL_FILES[0].file_name;
        if (is_installed(base)) request.base_model = base;
    }
    // Resolved before the slot is touched, so a failure here leaves a running recording alone.
    request.model_path = TRY(model_path(whisper_dir, model));
    request.reduced_context = !gpu && model == "turbo";
    request.language = language;
    request.hint = hint;
    request.events = std::move(events);

    std::uint64_t epoch = 0;
    std::unique_ptr<DictationSession> abandoned;
    {
        auto slot = state.recording.lock();
        epoch = state.epoch;
        abandoned = std::move(*slot);
    }
    abandoned.reset(); // outside the lock: discarding never waits, but keeps the rule simple
    // The earlier recording is already gone by now, so a failed set-up does not bring it back.
    auto session = TRY(start_session(state, request));

    std::unique_ptr<DictationSession> replaced;
    {
        auto slot = state.recording.lock();
        // A stop or cancel came during the set-up: this recording was never wanted.
        if (state.epoch != epoch) {
            replaced = std::move(session);
        } else {
            // Starts do not raise the epoch, so when two overlap both can reach this line; the
            // later one wins and discards the other's session.
            replaced = std::move(*slot);
            *slot = std::move(session);
        }
    }
    return Answer(Json(nullptr)); // `replaced` is discarded after the lock is released
}

Reply dictation_stop(DictationState& state, const Context&, const Call&)
{
    auto session = take_recording(state, true);
    // A stop during a start's set-up finds the slot empty and answers this error, but it has
    // already raised the epoch, so that start drops its session.
    if (!session) return Error{std::string(NOT_RECORDING)};
    auto transcript = finish_session(std::move(session));
    // Runs before the transcript is checked, so the unload is scheduled after a failed
    // transcription as well.
    schedule_unload(state);
    if (!transcript) return std::move(transcript).error();
    return Answer(Json(*transcript));
}

Reply dictation_cancel(DictationState& state, const Context&, const Call&)
{
    // Cancelling with nothing recording succeeds, unlike a stop, because resetting a null session
    // does nothing.
    take_recording(state, true).reset(); // raises both flags and lets the threads go
    schedule_unload(state);
    return Answer(Json(nullptr));
}

// The handler is a template argument, so the closure carries only the reference to the state.
template <Reply (*Handler)(DictationState&, const Context&, const Call&)>
lib::Handler bind(DictationState& state)
{
    return [&state](const Context& context, const Call& call) {
        return Handler(state, context, call);
    };
}

} // namespace

std::vector<lib::Command> commands(DictationState& state)
{
    using lib::Runs;
    // The model list is the one entry run on the pool; among the others, a download lasts as long
    // as its transfer and a removal can wait for a transcription.
    return {
        {"dictation_models", bind<dictation_models>(state), Runs::Pool},
        {"dictation_download", bind<dictation_download>(state), Runs::OwnThread},
        {"dictation_remove", bind<dictation_remove>(state), Runs::OwnThread},
        {"dictation_start", bind<dictation_start>(state), Runs::OwnThread},
        {"dictation_stop", bind<dictation_stop>(state), Runs::OwnThread},
        {"dictation_cancel", bind<dictation_cancel>(state), Runs::OwnThread},
    };
}

} // namespace nivora::dictation
