#include "shell/main_loop.hpp"

#include "shell/callback_guard.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace nivora::shell {
namespace {

std::atomic<std::thread::id> g_main_thread{};

gboolean run_task_once(gpointer data) noexcept
{
    guarded("main-loop task", [data] { (*static_cast<std::function<void()>*>(data))(); });
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) noexcept
{
    delete static_cast<std::function<void()>*>(data);
}

} // namespace

void post_to_main(std::function<void()> task)
{
    // An idle source at default priority: sources of one priority run in the order they were
    // added, and unlike g_main_context_invoke it never runs the task on the spot.
    auto* owned = new std::function<void()>(std::move(task));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task_once, owned, delete_task);
}

void mark_main_thread()
{
    g_main_thread.store(std::this_thread::get_id());
}

bool on_main_thread()
{
    return g_main_thread.load() == std::this_thread::get_id();
}

} // namespace nivora::shell
