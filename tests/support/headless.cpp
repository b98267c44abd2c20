#include "support/headless.hpp"

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace nivora::test {

const Json* HeadlessRun::answer(const Json& id) const
{
    for (const auto& line : lines) {
        if (line.value("id", Json()) == id && !line.contains("channel")) return &line;
    }
    return nullptr;
}

std::string request(const Json& id, const std::string& cmd, const Json& args)
{
    return to_json_text(Json{{"id", id}, {"cmd", cmd}, {"args", args}}) + "\n";
}

HeadlessRun run_headless(const std::string& input, const std::map<std::string, std::string>& env)
{
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos && env.count(entry.substr(0, eq))) continue;
        env_strings.push_back(entry);
    }
    for (const auto& [k, v] : env)
        env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::string path = NIVORA_HEADLESS_PATH;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));

    std::string out, err;
    std::size_t written = 0;
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    bool in_open = true, out_open = true, err_open = true;
    if (input.empty()) {
        close(in_pipe[1]);
        in_open = false;
    }
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (out_open) {
            fds[n] = {out_pipe[0], POLLIN, 0};
            out_i = n++;
        }
        if (err_open) {
            fds[n] = {err_pipe[0], POLLIN, 0};
            err_i = n++;
        }
        if (in_open) {
            fds[n] = {in_pipe[1], POLLOUT, 0};
            in_i = n++;
        }
        if (poll(fds, n, 60000) <= 0) break;
        char buffer[65536];
        if (out_i >= 0 && fds[out_i].revents) {
            ssize_t got = read(out_pipe[0], buffer, sizeof buffer);
            if (got <= 0) {
                out_open = false;
                close(out_pipe[0]);
            } else
                out.append(buffer, got);
        }
        if (err_i >= 0 && fds[err_i].revents) {
            ssize_t got = read(err_pipe[0], buffer, sizeof buffer);
            if (got <= 0) {
                err_open = false;
                close(err_pipe[0]);
            } else
                err.append(buffer, got);
        }
        if (in_i >= 0 && fds[in_i].revents) {
            ssize_t put = write(in_pipe[1], input.data() + written, input.size() - written);
            if (put > 0) written += put;
            if (put < 0 || written == input.size()) {
                close(in_pipe[1]);
                in_open = false;
            }
        }
    }
    if (in_open) close(in_pipe[1]);
    int status = 0;
    waitpid(pid, &status, 0);

    HeadlessRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.stderr_text = err;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        auto parsed = parse_json(line);
        run.lines.push_back(parsed ? *parsed : Json{{"unparsed", line}});
    }
    return run;
}

} // namespace nivora::test
