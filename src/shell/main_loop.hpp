#pragma once

#include <functional>

namespace nivora::shell {

// Queues `task` on the GTK main loop; callable from any thread. Tasks run in the order they were
// queued, also when queued from the main thread (nothing runs at once, so nothing jumps the
// line). A task that throws is reported on stderr and the loop goes on.
void post_to_main(std::function<void()> task);

// Records the calling thread as the main thread (the shell does this when it is created).
void mark_main_thread();
bool on_main_thread();

} // namespace nivora::shell
