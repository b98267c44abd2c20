#pragma once

#include "base/result.hpp"
#include "lib/command.hpp"

#include <memory>

namespace nivora::app {

// The back end as both executables run it: the set-up step's state, the command runtime and
// the router over the command table.
class Backend {
public:
    // Runs the set-up step (data folder, database, migrations, HTTP client) on the calling
    // thread. The error is the set-up step's cause, for "Failed to setup app: ".
    static Result<std::unique_ptr<Backend>> start(lib::AppHandle handle);
    ~Backend();

    // Starts the named command on a worker and answers true, or answers false (and calls
    // nothing) when the name is not a command. `respond` runs once, on a worker thread.
    bool invoke(lib::Call call, lib::Respond respond);

    // Waits for every running command (the headless host, at end of input).
    void drain();

private:
    struct Impl;
    explicit Backend(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The data-folder move of earlier product names; silent, run before anything else.
void migrate_data();

} // namespace nivora::app
