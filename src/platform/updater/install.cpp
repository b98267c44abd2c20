/*
 * Replaces the program's executable on disk and hands over from the running process to a new copy.
 * record_launch captures the path, arguments and environment while /proc/self/exe still leads to
 * the installed file; install_executable swaps that file, and restart starts a program from values
 * its caller passes in. An environment variable holding the old process's pid links the two:
 * restart sets it, and await_restarting_process in the new process reads it, clears it and waits
 * for that pid to end.
 */
#include "platform/updater/install.hpp"

#include "platform/fs.hpp"
#include "platform/spawn.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

namespace nivora::platform::updater {

namespace {

// Octal keeps the E apart: in a hex escape the E would be taken as one more digit.
constexpr std::string_view ELF_MAGIC = "\177ELF";
constexpr std::string_view GZIP_MAGIC = "\x1f\x8b";
constexpr std::string_view RESTARTED_FROM = "NIVORA_RESTARTED_FROM";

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
    // substr stops at the package's end, so an empty or three-byte package compares unequal and is
    // refused here too.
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
    // The "=" is part of the prefix, so a variable whose name merely begins the same way is kept.
    // An entry left from an earlier restart is dropped, and the child sees one entry only, with
    // our pid.
    const std::string from = std::string(RESTARTED_FROM) + "=";
    std::vector<std::string> entries;
    for (const auto& entry : env) {
        if (!entry.starts_with(from)) entries.push_back(entry);
    }
    entries.push_back(from + std::to_string(::getpid()));
    SpawnRequest request{executable.string(), argv, std::move(entries)};
    if (request.argv.empty()) request.argv.push_back(executable.string());
    request.search_path = false;
    // Its own session: the new process must outlive us, also when a terminal closes.
    request.new_session = true;
    if (auto started = spawn_process(request); !started) {
        return Error{"could not start " + executable.string() + ": " + started.error().message};
    }
    return {};
}

void await_restarting_process(std::chrono::milliseconds bound)
{
    const std::string name(RESTARTED_FROM);
    const char* value = std::getenv(name.c_str());
    if (!value) return;
    char* end = nullptr;
    const long pid = std::strtol(value, &end, 10);
    // The whole text must be a positive number: "4312" passes, while an empty value, "12x" and
    // "-5" do not.
    const bool named = end != value && *end == '\0' && pid > 0;
    ::unsetenv(name.c_str());
    // Only our own parent: a name inherited further, or a parent already gone, has nothing to wait
    // for.
    if (!named || pid != ::getppid()) return;
    // A pidfd becomes readable when its process ends, which lets poll wait with a time limit;
    // waitpid would not do, as it serves only for children and this is our parent. If none can be
    // opened, start-up goes on without waiting.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) return;
    pollfd ended{fd, POLLIN, 0};
    while (::poll(&ended, 1, static_cast<int>(bound.count())) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

} // namespace nivora::platform::updater
