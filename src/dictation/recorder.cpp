/*
 * Runs a dictation recording on two threads: one captures audio, the other turns it into text, and
 * a shared queue joins them. Starting a session launches both threads and returns once the
 * microphone has reported ready, while finishing it raises the stop flag, joins capture and then
 * transcription, and reads their outcomes. Flags, queue and outcomes sit behind shared pointers,
 * so a session given up early can detach its threads without leaving them dangling references.
 * Models stay cached between sessions until a delayed unload finds them unused.
 */
#include "dictation/recorder.hpp"

#include "dictation/capture.hpp"

#include <cstdio>
#include <cstdlib>
#include <future>

#ifndef NIVORA_DICTATION_TEST_BUILD
#define NIVORA_DICTATION_TEST_BUILD 0
#endif

namespace nivora::dictation {
namespace {

// Stores the body's return value or a crash mark in `outcome`. No lock guards the writes, so a
// reader must join the thread first.
template <class T, class Body> void run_recording_thread(ThreadOutcome<T>& outcome, Body body)
{
    // An exception leaving a thread's body would end the process: report it as a crash.
    try {
        outcome.result = body();
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "[dictation] %s\n", ex.what()); // the cause, for the log
        outcome.crashed = true;
    } catch (...) {
        outcome.crashed = true;
    }
}

} // namespace

DictationSession::~DictationSession()
{
    // Still joinable means the session was left early, for instance after a ready timeout or when
    // finish_session returned a capture error. Raising `cancel` as well makes the worker give up
    // instead of decoding what is still queued.
    if (transcription.joinable()) {
        stop->store(true);
        cancel->store(true);
    }
    // A joinable std::thread that is destroyed would end the process.
    if (capture.joinable()) capture.detach();
    if (transcription.joinable()) transcription.detach();
}

DictationState::DictationState()
{
    // Only a test build may swap in the scripted engine, by NIVORA_DICTATION_ENGINE=scripted.
    if (NIVORA_DICTATION_TEST_BUILD) {
        const char* chosen = std::getenv("NIVORA_DICTATION_ENGINE");
        if (chosen && std::string_view(chosen) == "scripted") engine = make_scripted_engine();
    }
}

SpeechEngine& DictationState::speech_engine()
{
    // Concurrent first callers wait here for one engine to be made. An engine set beforehand, by
    // the constructor or a test, is kept.
    std::call_once(m_engine_once, [this] {
        if (!engine) engine = make_whisper_engine();
    });
    return *engine;
}

Result<std::unique_ptr<DictationSession>> start_session(DictationState& state,
                                                        const StartRequest& request)
{
    if (!is_installed(request.model_path)) return Error{std::string(DOWNLOAD_A_MODEL)};

    auto session = std::make_unique<DictationSession>();
    auto segments = std::make_shared<ClosableQueue<AudioSegment>>();
    std::promise<Result<void>> ready;
    auto ready_message = ready.get_future();
    // Called for its side effect: `state.engine` must be set before it is copied into the worker's
    // inputs below, because the worker dereferences it unchecked.
    state.speech_engine();

    CaptureInputs capture{state.audio_source(), session->stop, segments, request.events};
    session->capture =
        std::thread([outcome = session->capture_outcome, capture = std::move(capture),
                     ready = std::move(ready)]() mutable {
            run_recording_thread(
                *outcome, [&] { return capture_loop(std::move(capture), std::move(ready)); });
        });

    WorkerInputs worker{segments,          request.model_path, request.base_model,
                        request.language,  request.hint,       request.reduced_context,
                        state.model_cache, state.engine,       request.events,
                        session->cancel,   session->stop};
    session->transcription =
        std::thread([outcome = session->transcription_outcome, worker = std::move(worker)] {
            run_recording_thread(*outcome, [&] { return transcribe_worker(worker); });
        });

    // From here on, each error return destroys the session, whose destructor raises the flags and
    // detaches both threads.
    if (ready_message.wait_for(state.ready_timeout) != std::future_status::ready)
        return Error{std::string(MICROPHONE_SILENT)};
    // If the capture body ends without answering, its promise is destroyed and get() throws a
    // broken-promise future_error.
    try {
        auto opened = ready_message.get();
        if (!opened) return std::move(opened).error();
    } catch (const std::future_error&) {
        return Error{std::string(MICROPHONE_SILENT)}; // the thread ended without a word
    }
    return session;
}

Result<std::string> finish_session(std::unique_ptr<DictationSession> session)
{
    session->stop->store(true);
    if (session->capture.joinable()) session->capture.join();
    // Read only after the join, which makes the thread's writes visible here.
    const auto& capture = *session->capture_outcome;
    if (capture.crashed) return Error{std::string(RECORDING_CRASHED)};
    if (capture.result && !*capture.result) return capture.result->error();

    if (!session->transcription.joinable()) return std::string();
    session->transcription.join();
    const auto& transcription = *session->transcription_outcome;
    if (transcription.crashed || !transcription.result)
        return Error{std::string(RECORDING_CRASHED)};
    return *transcription.result;
}

void schedule_unload(DictationState& state)
{
    // Every later load_model call raises the generation, so a timer armed at 7 does nothing once a
    // new recording has made it 8. The thread copies what it needs and holds no reference to
    // `state`.
    const std::uint64_t generation = state.model_cache->lock()->generation;
    std::thread([cache = state.model_cache, generation, delay = state.unload_delay,
                 sleep = state.sleep] {
        try {
            unload_idle_models(cache, generation, delay, sleep);
        } catch (...) {
            // Nothing to report to: the models simply stay loaded.
        }
    }).detach();
}

} // namespace nivora::dictation
