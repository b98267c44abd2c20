/*
 * Builds the device label by asking up to three host name sources in turn and putting "linux "
 * before the trimmed answer. The sources are passed in as functions, so the choice in device_name
 * stays apart from the system calls that the default set makes. Starting a child process is the
 * last resort, reached only when neither the file nor the environment gives a value.
 */
#include "account/device.hpp"

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "base/unique_fd.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace nivora::account {
namespace {

std::optional<std::string> read_hostname_file()
{
    std::ifstream file("/etc/hostname", std::ios::binary);
    if (!file) return std::nullopt;
    // An empty file yields "", not nullopt, so it still counts as an answer and ends the search.
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad() || !is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<std::string> read_computer_name()
{
    const char* value = std::getenv("COMPUTERNAME");
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// Runs `hostname` with stdin and stderr on /dev/null and collects its stdout; "" when it cannot
// start. The exit status is not looked at.
std::string run_hostname_program()
{
    int pipe_fds[2];
    // Close-on-exec drops both original pipe ends in the child; the copy made on its stdout lacks
    // the flag and survives.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return "";
    const UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    char program[] = "hostname";
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    write_end.reset(); // the child's copy alone keeps the pipe open, so its exit ends the read
    if (spawned != 0) return "";

    std::string output;
    char buffer[512];
    for (;;) {
        const ssize_t got = read(read_end.get(), buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }

    int status = 0;
    // Reaps the child so that it does not linger as a zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return utf8_lossy(output);
}

} // namespace

HostNameSources system_host_name_sources()
{
    return {read_hostname_file, read_computer_name, run_hostname_program};
}

std::string device_name(const HostNameSources& sources)
{
    std::optional<std::string> host;
    if (sources.hostname_file) host = sources.hostname_file();
    if (!host && sources.computer_name) host = sources.computer_name();
    if (!host) host = sources.hostname_program ? sources.hostname_program() : std::string();
    // Only the host is trimmed: "box\n" gives "linux box", while an empty host leaves "linux "
    // with its trailing space.
    return "linux " + trim_unicode_space(*host);
}

std::string device_name()
{
    return device_name(system_host_name_sources());
}

} // namespace nivora::account
