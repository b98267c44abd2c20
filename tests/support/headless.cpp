/*
 * Runs the headless host as a child process and talks to it in lines of JSON over pipes. Two ways
 * share the same spawning code: run_headless sends a complete input and collects everything until
 * the host ends, while HeadlessHost keeps the process open so that a test can write and read in
 * turns. Output is split at newlines and parsed line by line. The run_one family builds on the
 * first way, sending a single request and checking its answer. UniqueFd members own the pipe ends,
 * and closing the input is what tells the host to finish.
 */
#include "support/headless.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace nivora::test {

// Lines with a "channel" member may carry the same id but are messages on the way, not the answer.
// The pointer refers into lines and is valid only as long as that vector is unchanged.
const Json* HeadlessRun::answer(const Json& id) const
{
    for (const auto& line : lines) {
        if (line.value("id", Json()) == id && !line.contains("channel")) return &line;
    }
    return nullptr;
}

// The newline ends the request, so several results can be joined into one input.
std::string request(const Json& id, const std::string& cmd, const Json& args)
{
    return to_json_text(Json{{"id", id}, {"cmd", cmd}, {"args", args}}) + "\n";
}

namespace {

struct SpawnedHost {
    pid_t pid = -1;
    UniqueFd in;  // the host's standard input
    UniqueFd out; // its standard output
    UniqueFd err; // its standard error
};

// build/nivora-headless with pipes on its three standard streams.
SpawnedHost spawn_host(const std::map<std::string, std::string>& env)
{
    std::vector<std::string> env_strings;
    // Copies the test's own environment except the names that are overridden. Keeping both would
    // leave two entries of one name, and which of them the child sees would be uncertain.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos && env.count(entry.substr(0, eq))) continue;
        env_strings.push_back(entry);
    }
    for (const auto& [k, v] : env)
        env_strings.push_back(k + "=" + v);
    // These pointers refer to the buffers of env_strings, so they are taken only after the last
    // string was added, and that vector has to live until the spawn.
    std::vector<char*> envp;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the child. If it inherited the writing end
    // of its own input, it would never see that input end. The copies made by dup2 on 0, 1 and 2
    // do not carry the flag and stay open.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    SpawnedHost host;
    host.in.reset(in_pipe[1]);
    host.out.reset(out_pipe[0]);
    host.err.reset(err_pipe[0]);
    // The child's ends: closed here once it has its own copies, so its exit ends our reads.
    const UniqueFd child_in(in_pipe[0]), child_out(out_pipe[1]), child_err(err_pipe[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_in.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, child_out.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, child_err.get(), 2);
    std::string path = NIVORA_HEADLESS_PATH;
    char* argv[] = {path.data(), nullptr};
    // posix_spawn returns its error number directly, so the message is made from rc and not from
    // errno.
    int rc = posix_spawn(&host.pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
    return host;
}

// Waits until the child has ended and reaps it, so it may run just once for a process. Death by a
// signal becomes 128 plus its number: SIGKILL, 9, gives 137.
int exit_code_of(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Keeps a line that is not JSON under "unparsed", so stray output shows up in a test's results
// instead of vanishing.
Json parse_line(const std::string& line)
{
    auto parsed = parse_json(line);
    return parsed ? *parsed : Json{{"unparsed", line}};
}

} // namespace

// Feeds the input and drains both outputs in one poll loop. Writing everything first could
// deadlock: the host would block on a full output pipe while this side blocked on its input.
HeadlessRun run_headless(const std::string& input, const std::map<std::string, std::string>& env)
{
    SpawnedHost host = spawn_host(env);
    const pid_t pid = host.pid;
    std::string out, err;
    std::size_t written = 0;
    // A ready pipe may have room for only part of the input; without this flag the write would
    // block until all of it fitted.
    fcntl(host.in.get(), F_SETFL, O_NONBLOCK);
    bool in_open = true, out_open = true, err_open = true;
    if (input.empty()) {
        host.in.reset();
        in_open = false;
    }
    while (out_open || err_open) {
        // The array is rebuilt each round from the streams still open, and the indexes remember
        // their slots. Once standard output has closed, for example, standard error moves to slot
        // 0 and the input to slot 1; -1 marks a stream not polled.
        pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (out_open) {
            fds[n] = {host.out.get(), POLLIN, 0};
            out_i = n++;
        }
        if (err_open) {
            fds[n] = {host.err.get(), POLLIN, 0};
            err_i = n++;
        }
        if (in_open) {
            fds[n] = {host.in.get(), POLLOUT, 0};
            in_i = n++;
        }
        if (poll(fds, n, 60000) <= 0) break;
        char buffer[65536];
        // Tests for any event, because a closed pipe may report a hang-up without readable data;
        // the read then returns 0 and the stream is retired.
        if (out_i >= 0 && fds[out_i].revents) {
            ssize_t got = read(host.out.get(), buffer, sizeof buffer);
            if (got <= 0) {
                out_open = false;
                host.out.reset();
            } else
                out.append(buffer, got);
        }
        if (err_i >= 0 && fds[err_i].revents) {
            ssize_t got = read(host.err.get(), buffer, sizeof buffer);
            if (got <= 0) {
                err_open = false;
                host.err.reset();
            } else
                err.append(buffer, got);
        }
        if (in_i >= 0 && fds[in_i].revents) {
            ssize_t put = write(host.in.get(), input.data() + written, input.size() - written);
            if (put > 0) written += put;
            if (put < 0 || written == input.size()) {
                host.in.reset();
                in_open = false;
            }
        }
    }
    host.in.reset(); // the host ends when its input does
    HeadlessRun run;
    run.exit_code = exit_code_of(pid);
    run.stderr_text = err;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        run.lines.push_back(parse_line(line));
    }
    return run;
}

HeadlessHost::HeadlessHost(const std::map<std::string, std::string>& env)
{
    // Applies to the whole test process and outlasts this object. The host inherits it as well, as
    // ignored signals stay ignored in a spawned program.
    std::signal(SIGPIPE, SIG_IGN); // a host that died answers a write with an error, not a signal
    SpawnedHost host = spawn_host(env);
    m_pid = host.pid;
    m_in = std::move(host.in);
    m_out = std::move(host.out);
    m_err = std::move(host.err);
}

// Without an exit code the child has not been reaped yet, so it is killed and waited for. After
// finish it must not be signalled, since its process id may already belong to another process.
HeadlessHost::~HeadlessHost()
{
    if (!m_exit_code && m_pid > 0) {
        kill(m_pid, SIGKILL);
        m_exit_code = exit_code_of(m_pid);
    }
}

// Continues after partial and interrupted writes until the whole text is out. The caller supplies
// the newline, as request does.
void HeadlessHost::write(const std::string& line)
{
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t put = ::write(m_in.get(), line.data() + written, line.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw std::runtime_error("the host's input is closed");
        written += static_cast<std::size_t>(put);
    }
}

// Reads what is there (waiting until the deadline for something); false once nothing more
// can come or the deadline passed.
bool HeadlessHost::pump(std::chrono::steady_clock::time_point deadline)
{
    if (!m_out) return false;
    // Standard output keeps slot 0 and standard error comes second, so a count of 1 simply leaves
    // out the closed one.
    pollfd fds[2] = {{m_out.get(), POLLIN, 0}, {m_err.get(), POLLIN, 0}};
    const int count = m_err ? 2 : 1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait without limit, so a passed deadline becomes a wait
    // of 0.
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    if (poll(fds, count, static_cast<int>(left.count())) <= 0) return false;
    char buffer[65536];
    // Reading standard error here also keeps its pipe from filling up and stalling the host. Its
    // end does not stop the pump; the end of standard output does.
    if (count == 2 && fds[1].revents) {
        ssize_t got = read(m_err.get(), buffer, sizeof buffer);
        if (got <= 0) {
            m_err.reset();
        } else {
            m_err_text.append(buffer, static_cast<std::size_t>(got));
        }
    }
    if (fds[0].revents) {
        ssize_t got = read(m_out.get(), buffer, sizeof buffer);
        if (got <= 0) {
            m_out.reset();
            return false;
        }
        m_out_text.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// Serves complete lines from the buffer before reading more, and skips blank ones. A partial line
// stays in the buffer for the next call.
std::optional<Json> HeadlessHost::next_line(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto newline = m_out_text.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_out_text.substr(0, newline);
            m_out_text.erase(0, newline + 1);
            if (line.empty()) continue;
            return parse_line(line);
        }
        // A false from pump is final only when the output has closed or the time is up; an
        // interrupted poll is simply tried again.
        if (!pump(deadline) && (!m_out || std::chrono::steady_clock::now() >= deadline))
            return std::nullopt;
    }
}

// Returns everything read, including the line that satisfied the condition. On timeout or end of
// output it returns what it has, so a caller has to check whether the awaited line is there.
std::vector<Json> HeadlessHost::read_until(const std::function<bool(const Json&)>& done,
                                           std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<Json> lines;
    for (;;) {
        // One deadline spans all lines: each wait gets what remains, not the full limit again.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return lines;
        auto line = next_line(left);
        if (!line) return lines;
        lines.push_back(std::move(*line));
        if (done(lines.back())) return lines;
    }
}

// Closes the input first, because that is what ends the host, then keeps reading so that it cannot
// block on a full pipe while finishing. The exit code is stored, and a second call returns it
// without another wait.
int HeadlessHost::finish()
{
    m_in.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m_out && std::chrono::steady_clock::now() < deadline) {
        pump(deadline);
    }
    if (!m_exit_code) m_exit_code = exit_code_of(m_pid);
    return *m_exit_code;
}

Json run_one(const std::string& command, const Json& args)
{
    auto result = run_headless(request(1, command, args));
    EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
    const Json* answer = result.answer(1);
    if (!answer) {
        ADD_FAILURE() << command << " gave no answer; stderr: " << result.stderr_text;
        return Json{{"err", "no answer"}};
    }
    return *answer;
}

Json run_ok(const std::string& command, const Json& args)
{
    Json answer = run_one(command, args);
    EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer.dump();
    // A missing "ok" has already been recorded as a failure; the null returned then lets the test
    // continue.
    return answer.value("ok", Json());
}

std::string run_err(const std::string& command, const Json& args)
{
    Json answer = run_one(command, args);
    EXPECT_TRUE(answer.contains("err")) << command << ": " << answer.dump();
    return answer.value("err", "");
}

} // namespace nivora::test
