#include "app/backend.hpp"

#include "app/command_table.hpp"
#include "dictation/models.hpp"
#include "lib/router.hpp"
#include "lib/setup.hpp"
#include "platform/legacy_move.hpp"
#include "platform/runtime.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace nivora::app {

struct Backend::Impl {
    Impl(std::unique_ptr<lib::AppState> app_state, lib::AppHandle app_handle)
        : state(std::move(app_state)), handle(std::move(app_handle)),
          router(command_table(areas), lib::Context{*state, handle}, runtime)
    {
    }

    std::unique_ptr<lib::AppState> state;
    lib::AppHandle handle;
    Areas areas;
    platform::Runtime runtime;
    lib::Router router;

    std::mutex running_mutex;
    std::condition_variable running_done;
    std::size_t running = 0;
};

Result<std::unique_ptr<Backend>> Backend::start(lib::AppHandle handle)
{
    auto state = TRY(lib::app_setup());
    // A voice model's part file that no download owns was left by a crash or a kill.
    dictation::remove_orphan_parts(state->whisper_dir);
    auto impl = std::make_unique<Impl>(std::move(state), std::move(handle));
    // What the start-up purge left in the write-ahead log goes into the file beside the first
    // commands, not before them. The runtime joins the thread before the state goes.
    impl->runtime.spawn_thread("checkpoint", [&db = impl->state->db] {
        if (auto done = db.checkpoint(); !done)
            std::fprintf(stderr, "checkpoint after start: %s\n", done.error().message.c_str());
    });
    return std::unique_ptr<Backend>(new Backend(std::move(impl)));
}

Backend::Backend(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Backend::~Backend() = default;

bool Backend::invoke(lib::Call call, lib::Respond respond)
{
    Impl& impl = *m_impl;
    {
        std::lock_guard lock(impl.running_mutex);
        ++impl.running;
    }
    auto finish = [&impl] {
        std::lock_guard lock(impl.running_mutex);
        if (--impl.running == 0) impl.running_done.notify_all();
    };
    bool taken = impl.router.invoke(
        std::move(call), [respond = std::move(respond), finish](lib::Reply reply) mutable {
            struct Finish {
                decltype(finish)& done;
                ~Finish() { done(); }
            } guard{finish};
            respond(std::move(reply));
        });
    if (!taken) finish();
    return taken;
}

void Backend::drain()
{
    std::unique_lock lock(m_impl->running_mutex);
    m_impl->running_done.wait(lock, [this] { return m_impl->running == 0; });
}

void migrate_data()
{
    platform::migrate_legacy_data_dir();
}

} // namespace nivora::app
