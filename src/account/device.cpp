#include "account/device.hpp"

#include "base/unicode.hpp"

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

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD"; // U+FFFD

struct Decoded {
    char32_t code_point; // valid only when `valid`
    std::size_t length;  // bytes taken: the sequence, or its longest invalid prefix (at least 1)
    bool valid;
};

bool in(unsigned char c, unsigned char low, unsigned char high)
{
    return c >= low && c <= high;
}

// One UTF-8 sequence at `i`; an invalid one takes its maximal subpart, the way U+FFFD
// substitution is commonly done.
Decoded decode(std::string_view text, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t need;
    unsigned char low = 0x80, high = 0xBF; // range of the first continuation byte
    char32_t value;
    if (in(lead, 0xC2, 0xDF)) {
        need = 1, value = lead & 0x1F;
    } else if (in(lead, 0xE0, 0xEF)) {
        need = 2, value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F; // no surrogates
    } else if (in(lead, 0xF0, 0xF4)) {
        need = 3, value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F; // nothing past U+10FFFF
    } else {
        return {0, 1, false};
    }

    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= text.size()) return {0, k, false};
        const auto c = static_cast<unsigned char>(text[i + k]);
        if (!in(c, k == 1 ? low : 0x80, k == 1 ? high : 0xBF)) return {0, k, false};
        value = (value << 6) | (c & 0x3F);
    }
    return {value, need + 1, true};
}

std::optional<std::string> read_hostname_file()
{
    std::ifstream file("/etc/hostname", std::ios::binary);
    if (!file) return std::nullopt;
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
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return "";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    char program[] = "hostname";
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return "";
    }

    std::string output;
    char buffer[512];
    for (;;) {
        const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipe_fds[0]);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return utf8_lossy(output);
}

} // namespace

bool is_valid_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decode(text, i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Decoded d = decode(bytes, i);
        if (d.valid) {
            out.append(bytes.substr(i, d.length));
        } else {
            out.append(REPLACEMENT);
        }
        i += d.length;
    }
    return out;
}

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
    return "linux " + trim_unicode_space(*host);
}

std::string device_name()
{
    return device_name(system_host_name_sources());
}

} // namespace nivora::account
