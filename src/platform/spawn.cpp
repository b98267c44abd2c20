/*
 * Turns a SpawnRequest into one posix_spawn call and hands the child's pid to a detached thread
 * that waits for it. spawn_detached fills in a request with the defaults and open_in_browser goes
 * through spawn_detached, so both end in spawn_process. The argument and environment arrays borrow
 * the request's strings, which have to stay unchanged until the spawn call returns.
 */
#include "platform/spawn.hpp"

#include "platform/fs.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace nivora::platform {

namespace {

struct FileActions {
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    posix_spawn_file_actions_t actions;
};

struct Attributes {
    Attributes() { posix_spawnattr_init(&attributes); }
    ~Attributes() { posix_spawnattr_destroy(&attributes); }
    posix_spawnattr_t attributes;
};

// Blocks until the child ends, retrying when a signal interrupts the wait. The exit status is
// dropped, so a child that starts and then fails goes unreported.
void reap(pid_t pid) noexcept
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

// Builds the null-terminated array that exec expects: two texts become three pointers, the last
// one null. The pointers lead into `texts`, which must outlive the result and not be modified
// meanwhile.
static std::vector<char*> pointers(const std::vector<std::string>& texts)
{
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const auto& text : texts)
        out.push_back(const_cast<char*>(text.c_str()));
    out.push_back(nullptr);
    return out;
}

Result<void> spawn_process(const SpawnRequest& request)
{
    auto argv = pointers(request.argv);
    std::vector<char*> env;
    if (request.env) env = pointers(*request.env);

    FileActions files;
    // Sockets and database files of ours must not live on in the child.
    posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);

    // A thread that blocks or ignores signals would hand that on to the child.
    Attributes attributes;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal_number : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigmask(&attributes.attributes, &none);
    posix_spawnattr_setsigdefault(&attributes.attributes, &defaults);
    // Without these flags the mask and the default set stored above would have no effect.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (request.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes.attributes, flags);

    pid_t pid = 0;
    // An `env` that is present but empty gives the child an empty environment; only an absent one
    // falls back to ours.
    char** envp = request.env ? env.data() : environ;
    int rc = request.search_path ? ::posix_spawnp(&pid, request.program.c_str(), &files.actions,
                                                  &attributes.attributes, argv.data(), envp)
                                 : ::posix_spawn(&pid, request.program.c_str(), &files.actions,
                                                 &attributes.attributes, argv.data(), envp);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) return Error{os_error_text(rc)};

    try {
        std::thread(reap, pid).detach();
    } catch (const std::exception& ex) {
        // The child runs anyway; it stays a zombie until we exit.
        std::fprintf(stderr, "could not start a thread to reap process %d: %s\n", pid, ex.what());
    }
    return {};
}

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args)
{
    SpawnRequest request;
    request.program = program;
    request.argv.push_back(program);
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    return spawn_process(request);
}

Result<void> open_in_browser(const std::string& url)
{
    if (!url.empty() && url[0] == '-')
        return Error{"refusing to open an address that starts with \"-\""};
    return spawn_detached("xdg-open", {url});
}

} // namespace nivora::platform
