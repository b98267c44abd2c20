#include "platform/updater/install.hpp"

#include "platform/fs.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace nivora::platform::updater {

namespace {

constexpr std::string_view ELF_MAGIC = "\177ELF";
constexpr std::string_view GZIP_MAGIC = "\x1f\x8b";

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

void reap(pid_t pid) noexcept
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::vector<char*> pointers(const std::vector<std::string>& texts)
{
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const auto& text : texts)
        out.push_back(const_cast<char*>(text.c_str()));
    out.push_back(nullptr);
    return out;
}

} // namespace

Result<std::filesystem::path> current_executable()
{
    char resolved[PATH_MAX];
    if (!::realpath("/proc/self/exe", resolved))
        return Error{"could not find the running executable: " + os_error_text(errno)};
    return std::filesystem::path(resolved);
}

Result<Launch> record_launch(int argc, const char* const* argv)
{
    Launch launch;
    launch.executable = TRY(current_executable());
    for (int i = 0; i < argc; ++i)
        launch.argv.emplace_back(argv[i]);
    for (char** entry = environ; entry && *entry; ++entry)
        launch.env.emplace_back(*entry);
    return launch;
}

Result<void> install_executable(const std::filesystem::path& executable, std::string_view package)
{
    // A signed package that is not an executable would leave a program that cannot start.
    if (package.substr(0, GZIP_MAGIC.size()) == GZIP_MAGIC)
        return Error{"the update package is compressed, and this build installs only "
                     "uncompressed executables"};
    if (package.substr(0, ELF_MAGIC.size()) != ELF_MAGIC)
        return Error{"the update package is not an ELF executable"};

    struct stat status {};
    if (::stat(executable.c_str(), &status) != 0)
        return Error{"could not find the executable to update (" + executable.string() +
                     "): " + os_error_text(errno)};
    if (!S_ISREG(status.st_mode))
        return Error{"the executable to update is not a regular file: " + executable.string()};

    if (auto written = write_file_atomic(executable, package, 0755); !written)
        return Error{"could not replace " + executable.string() + ": " + written.error().message};
    return {};
}

Result<void> restart(const std::filesystem::path& executable, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env)
{
    std::vector<std::string> arguments = argv;
    if (arguments.empty()) arguments.push_back(executable.string());
    auto argv_pointers = pointers(arguments);
    auto env_pointers = pointers(env);

    FileActions files;
    // Our sockets and the database must not stay open in the new process.
    posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);

    // Its own session: the new process must outlive us, also when a terminal closes.
    Attributes attributes;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal_number : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigmask(&attributes.attributes, &none);
    posix_spawnattr_setsigdefault(&attributes.attributes, &defaults);
    posix_spawnattr_setflags(&attributes.attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, executable.c_str(), &files.actions, &attributes.attributes,
                           argv_pointers.data(), env_pointers.data());
    if (rc != 0) return Error{"could not start " + executable.string() + ": " + os_error_text(rc)};

    try {
        // Should the caller not exit after all, the child does not stay a zombie.
        std::thread(reap, pid).detach();
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "could not start a thread to reap process %d: %s\n", pid, ex.what());
    }
    return {};
}

} // namespace nivora::platform::updater
