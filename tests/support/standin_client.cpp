/*
 * Starts a Python HTTP server as a child process and steers it over its own HTTP routes, so tests
 * can script replies and inspect what was received. The constructor spawns the script and learns
 * its port from a file; the calls that script or query the server then go through control(), which
 * makes one blocking exchange on a fresh connection and turns a non-2xx answer into an exception.
 * StandInEnvironment owns the one shared instance and must publish its address in the environment
 * before the code under test reads it.
 */
#include "support/standin_client.hpp"

#include "base/base64.hpp"
#include "base/unique_fd.hpp"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace nivora::test {
namespace {

// Python's start on a machine whose every core is compiling: a second alone, far more under load.
constexpr auto START_DEADLINE = std::chrono::seconds(90);
// A control call answers at once when idle; one that signs an update package runs minisign.
constexpr int CONTROL_TIMEOUT_S = 60;

bool same_name(std::string_view a, std::string_view b)
{
    // Equal sizes are checked first so that b[i] stays in range.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower needs a value that fits an unsigned char, so a byte such as 0xE9 held in a
        // signed char would be out of range without the cast.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

struct RawReply {
    int status = 0;
    std::string body;
};

// A one-shot HTTP/1.1 exchange with Connection: close, kept apart from the client under test.
RawReply exchange(int port, std::string_view method, std::string_view path, const std::string& body)
{
    const UniqueFd socket_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket_fd) throw std::runtime_error("stand-in: socket failed");
    const int fd = socket_fd.get();
    // The limit applies to each blocking send or recv, not to the whole exchange, so a reply that
    // arrives in pieces may take longer in total.
    timeval limit{CONTROL_TIMEOUT_S, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error(std::string("stand-in: connect failed: ") + std::strerror(errno));
    }

    std::string out = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\n" +
                      "Host: 127.0.0.1\r\nConnection: close\r\n" +
                      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // send may take only part of the text, so the loop resumes at the first unsent byte.
    // MSG_NOSIGNAL makes a closed connection come back as an error instead of a SIGPIPE, which by
    // default would end the test program.
    for (std::size_t sent = 0; sent < out.size();) {
        ssize_t put = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) throw std::runtime_error("stand-in: send failed");
        sent += static_cast<std::size_t>(put);
    }
    std::string in;
    char buffer[16384];
    // Connection: close lets the end of the stream mark the end of the reply, so no Content-Length
    // is parsed. A timeout gives a negative result with an errno other than EINTR and so throws.
    for (;;) {
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("stand-in: no answer from the control route");
        }
        in.append(buffer, static_cast<std::size_t>(got));
    }

    RawReply reply;
    auto head_end = in.find("\r\n\r\n");
    auto space = in.find(' ');
    if (head_end == std::string::npos || space == std::string::npos) {
        throw std::runtime_error("stand-in: malformed answer");
    }
    // In "HTTP/1.1 200 OK" the first space is at index 8, so atoi starts at index 9 and stops
    // after 200.
    reply.status = std::atoi(in.c_str() + space + 1);
    reply.body = in.substr(head_end + 4);
    return reply;
}

std::unique_ptr<StandIn> g_standin;

} // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) return value;
    }
    return std::nullopt;
}

StandIn::StandIn()
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / "nivora-standin-XXXXXX").string();
    // mkdtemp writes the real name over the Xs in place, so the path is stored only afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("stand-in: mkdtemp failed");
    m_dir = pattern;
    const std::string port_file = m_dir + "/port";
    const std::string log_file = m_dir + "/output.txt";

    int stdin_pipe[2];
    // O_CLOEXEC keeps the write end out of the child and of other programs the tests start; a
    // leaked copy would hold the pipe open after m_stdin is closed, and the script would see no
    // end of input. The dup2 action below makes a descriptor 0 without that flag, so the read end
    // does reach the child.
    if (pipe2(stdin_pipe, O_CLOEXEC) != 0) throw std::runtime_error("stand-in: pipe failed");
    UniqueFd read_end(stdin_pipe[0]);
    UniqueFd write_end(stdin_pipe[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, read_end.get(), STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::string python = "python3";
    std::string script = NIVORA_STANDIN_SCRIPT;
    std::string port_flag = "--port-file";
    std::string stdin_flag = "--exit-with-stdin";
    std::string port_path = port_file;
    char* argv[] = {python.data(),    script.data(),     port_flag.data(),
                    port_path.data(), stdin_flag.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, python.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    read_end.reset();
    // posix_spawnp returns the error number itself, so strerror gets rc rather than errno.
    if (rc != 0) {
        throw std::runtime_error(std::string("stand-in: cannot start python3: ") +
                                 std::strerror(rc));
    }
    m_pid = pid;
    m_stdin = std::move(write_end);

    const auto deadline = std::chrono::steady_clock::now() + START_DEADLINE;
    while (m_port == 0) {
        std::ifstream file(port_file);
        // Until the file exists and holds a number the extraction fails, and m_port goes back to 0
        // to keep the loop running.
        if (file >> m_port && m_port > 0) break;
        m_port = 0;
        int status = 0;
        // WNOHANG gives 0 while the child still runs. Getting the pid back means it has exited and
        // been reaped, so m_pid must no longer name it. The destructor does not run after a throw
        // here, which leaves the output file in place for reading.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            throw std::runtime_error("stand-in: exited at start; see " + log_file);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("stand-in: did not start listening in time");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

StandIn::~StandIn()
{
    // The child gets end of input first, then SIGTERM, and is reaped before its folder is deleted,
    // since its output file lies there. A wait cut short by a signal is repeated.
    m_stdin.reset();
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
}

std::string StandIn::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

Json StandIn::control(std::string_view method, std::string_view path, const Json& body)
{
    // "/reset" is requested as "/__standin/reset", and a null body is sent as zero bytes, not as
    // the text null.
    RawReply reply = exchange(m_port, method, "/__standin" + std::string(path),
                              body.is_null() ? std::string() : to_json_text(body));
    if (reply.status < 200 || reply.status > 299) {
        throw std::runtime_error("stand-in: " + std::string(path) + " answered " +
                                 std::to_string(reply.status) + ": " + reply.body);
    }
    auto parsed = parse_json(reply.body);
    if (!parsed) throw std::runtime_error("stand-in: control answer is not JSON");
    return std::move(parsed).value();
}

void StandIn::reset()
{
    control("POST", "/reset");
}

void StandIn::script(const Json& rule)
{
    control("POST", "/script", rule);
}

void StandIn::clear_rules()
{
    control("POST", "/script/clear");
}

std::vector<ReceivedRequest> StandIn::requests()
{
    std::vector<ReceivedRequest> out;
    const Json log = control("GET", "/requests");
    for (const Json& entry : log["requests"]) {
        ReceivedRequest request;
        request.method = entry["method"].get<std::string>();
        request.path = entry["path"].get<std::string>();
        // Headers come as name and value pairs in a list, so their order and repeated names are
        // kept.
        for (const Json& header : entry["headers"]) {
            request.headers.emplace_back(header[0].get<std::string>(),
                                         header[1].get<std::string>());
        }
        auto bytes = base64_decode(entry["body_base64"].get<std::string>());
        // A body that does not decode is left empty, and its request is still listed.
        if (bytes) request.body.assign(bytes->begin(), bytes->end());
        out.push_back(std::move(request));
    }
    return out;
}

std::vector<ReceivedRequest> StandIn::requests_to(std::string_view path)
{
    std::vector<ReceivedRequest> out;
    for (auto& request : requests()) {
        // The whole log is fetched on each call and filtered here; "/me" does not match "/me?x=1".
        if (request.path == path) out.push_back(std::move(request));
    }
    return out;
}

void StandIn::clear_requests()
{
    control("POST", "/requests/clear");
}

std::optional<std::string> StandIn::code_for(const std::string& email)
{
    Json codes = control("GET", "/codes")["codes"];
    auto it = codes.find(email);
    if (it == codes.end()) return std::nullopt;
    return it->get<std::string>();
}

Json StandIn::seed_account(const std::string& email, const std::string& password,
                           std::optional<std::string> device)
{
    Json body{{"email", email}, {"password", password}};
    // Without a device the key is absent, not null.
    if (device) body["device"] = *device;
    return control("POST", "/account/seed", body);
}

Json StandIn::sign_in_elsewhere(const std::string& email, const std::string& device)
{
    return control("POST", "/account/token", Json{{"email", email}, {"device", device}});
}

Json StandIn::state()
{
    return control("GET", "/state");
}

void StandInEnvironment::SetUp()
{
    // No request of a test may go through a proxy or leave the machine.
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(name);
    }
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    // The addresses below need the port, which is known once this constructor has returned.
    g_standin = std::make_unique<StandIn>();
    setenv("NIVORA_SERVER", g_standin->base_url().c_str(), 1);
    setenv("NIVORA_MODEL_BASE", (g_standin->base_url() + "/models/").c_str(), 1);
}

void StandInEnvironment::TearDown()
{
    // References handed out by standin() are dead from here on. The two variables are then
    // removed, not put back to earlier values.
    g_standin.reset();
    unsetenv("NIVORA_SERVER");
    unsetenv("NIVORA_MODEL_BASE");
}

StandIn& StandInEnvironment::standin()
{
    if (!g_standin) throw std::logic_error("the stand-in runs only inside the test environment");
    return *g_standin;
}

} // namespace nivora::test
