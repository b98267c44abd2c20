/*
 * Binds the model commands to the stream registry and the hosted service. llm_stream does
 * everything that can be refused on the calling thread, then packs the rest into a StreamJob and
 * starts a thread for it; from there run_stream reports through the task's channel and finally
 * takes the stream off the registry. The stream id is the only link between a running stream and a
 * later llm_cancel.
 */
#include "llm/commands.hpp"

#include "lib/app_state.hpp"
#include "lib/args.hpp"
#include "lib/hosted.hpp"
#include "llm/hosted.hpp"
#include "llm/usage.hpp"
#include "platform/uuid.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace nivora::llm {
namespace {

// The hosted service as a provider; the database lock is released before any network wait.
Result<lib::Provider> provider_of(const lib::Context& context)
{
    auto db = TRY(lib::db_read_lock(context.app));
    return lib::hosted_provider(*db);
}

// What a stream's thread needs, shared with it so that nothing it uses can go away first.
struct StreamJob {
    std::string id;
    std::shared_ptr<StreamTask> task;
    std::shared_ptr<platform::HttpClient> http;
    lib::Provider provider;
    std::string body;
};

// Nothing may escape the thread, so exceptions become an error event. The stream is unregistered
// last: until then llm_cancel can still find it by id.
void run_stream(Streams& streams, StreamJob& job) noexcept
{
    StreamTask& task = *job.task;
    try {
        stream_reply(*job.http, job.provider, std::move(job.body), task.cancel_flag(),
                     [&task](const StreamEvent& event) { task.send(event); });
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "model stream failed: %s\n", ex.what());
        task.send(StreamEvent::error(std::string("stream error: ") + ex.what()));
    } catch (...) {
        task.send(StreamEvent::error("stream error"));
    }
    streams.finished(job.id, task);
}

} // namespace

// Failures up to the start of the thread are this command's own error; later ones arrive as
// events. The first event may be sent before the id is answered.
lib::Reply llm_stream(Streams& streams, const lib::Context& context, const lib::Call& call)
{
    ChatRequest request = TRY(lib::arg_record<ChatRequest>(call, "request", read_chat_request));
    auto channel = TRY(lib::arg_channel(call, "onEvent"));
    lib::Provider provider = TRY(provider_of(context));

    auto job = std::make_shared<StreamJob>();
    job->id = platform::uuid_v4();
    job->task = std::make_shared<StreamTask>(std::move(channel));
    job->http = context.app.http;
    job->provider = std::move(provider);
    job->body = to_json_text(request_body(std::move(request)));
    const std::string id = job->id;
    // std::function copies what it holds, so the job goes in by shared pointer and the body is not
    // duplicated. `streams` can be captured by reference because its destructor waits for these
    // threads.
    streams.start(id, job->task, [&streams, job] { run_stream(streams, *job); });
    return lib::Answer(Json(id));
}

lib::Reply llm_cancel(Streams& streams, const lib::Context& /*context*/, const lib::Call& call)
{
    const std::string id = TRY(lib::arg_string(call, "streamId"));
    streams.cancel(id);
    return lib::Answer(Json(nullptr));
}

lib::Reply list_models(const lib::Context& context, const lib::Call& call)
{
    TRY(lib::arg_string(call, "providerId")); // required, and unused: there is one provider
    const lib::Provider provider = TRY(provider_of(context));
    return lib::Answer(Json(TRY(fetch_models(*context.app.http, provider))));
}

std::vector<lib::Command> commands(Streams& streams)
{
    // Adapts a handler that needs the registry to the two-argument command form. It holds a
    // reference, so the commands must not be called once `streams` is gone.
    auto bound = [&streams](auto handler) {
        return [&streams, handler](const lib::Context& context, const lib::Call& call) {
            return handler(streams, context, call);
        };
    };
    return {
        {"llm_stream", bound(llm_stream)},
        {"llm_cancel", bound(llm_cancel)},
        {"list_models", list_models, lib::Runs::OwnThread},
        {"usage_add", usage_add},
        {"usage_summary", usage_summary},
        {"usage_stats", usage_stats},
    };
}

} // namespace nivora::llm
