#include "local_peer.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace nivora::platform::testing {

namespace {

constexpr int POLL_MS = 20;

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

const char* reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

std::optional<std::string> PeerRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (lower(key) == lower(name)) return value;
    return std::nullopt;
}

bool PeerConnection::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void PeerConnection::hold()
{
    while (!m_stopping) {
        pollfd entry{m_fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, POLL_MS);
        if (ready < 0 && errno != EINTR) return;
        if (ready > 0) {
            char scratch[4096];
            if (::recv(m_fd, scratch, sizeof scratch, 0) <= 0) return;
        }
    }
}

LocalPeer::LocalPeer(PeerHandler handler) : m_handler(std::move(handler))
{
    m_listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!m_listener) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener.get(), 64) != 0 ||
        ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("could not listen on 127.0.0.1");
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

LocalPeer::~LocalPeer()
{
    m_stopping = true;
    m_acceptor.join();
    {
        std::lock_guard lock(m_mutex);
        for (int fd : m_open_fds)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : m_threads)
        thread.join();
}

std::string LocalPeer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::vector<PeerRequest> LocalPeer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::string LocalPeer::response(int status, std::string_view body,
                                const std::vector<std::pair<std::string, std::string>>& headers)
{
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    for (const auto& [name, value] : headers)
        text += name + ": " + value + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    text += body;
    return text;
}

void LocalPeer::accept_loop()
{
    while (!m_stopping) {
        pollfd entry{m_listener.get(), POLLIN, 0};
        if (::poll(&entry, 1, POLL_MS) <= 0) continue;
        int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++m_connections;
        std::lock_guard lock(m_mutex);
        m_open_fds.push_back(fd);
        m_threads.emplace_back([this, fd] { serve(fd); });
    }
}

void LocalPeer::serve(int fd)
{
    std::string buffer;
    auto read_more = [&]() {
        while (!m_stopping) {
            pollfd entry{fd, POLLIN, 0};
            int ready = ::poll(&entry, 1, POLL_MS);
            if (ready < 0 && errno != EINTR) return false;
            if (ready <= 0) continue;
            char chunk[16384];
            ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        return false;
    };

    for (;;) {
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!read_more()) goto done;

        {
            PeerRequest request;
            std::string_view head(buffer.data(), end);
            auto line_end = head.find("\r\n");
            std::string_view start = head.substr(0, line_end);
            auto first = start.find(' ');
            auto second = start.find(' ', first + 1);
            request.method = std::string(start.substr(0, first));
            request.target = std::string(start.substr(first + 1, second - first - 1));
            std::size_t content_length = 0;
            while (line_end != std::string_view::npos) {
                std::size_t next = head.find("\r\n", line_end + 2);
                std::string_view line = head.substr(line_end + 2, next == std::string_view::npos
                                                                      ? std::string_view::npos
                                                                      : next - line_end - 2);
                auto colon = line.find(':');
                if (colon != std::string_view::npos) {
                    std::string name(line.substr(0, colon));
                    std::string value(trim(line.substr(colon + 1)));
                    if (lower(name) == "content-length") content_length = std::stoul(value);
                    request.headers.emplace_back(std::move(name), std::move(value));
                }
                line_end = next;
            }
            buffer.erase(0, end + 4);
            while (buffer.size() < content_length)
                if (!read_more()) goto done;
            request.body = buffer.substr(0, content_length);
            buffer.erase(0, content_length);
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(request);
            }
            PeerConnection connection(fd, m_stopping);
            m_handler(request, connection);
            if (connection.closing()) break;
        }
    }
done:
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard lock(m_mutex);
    m_open_fds.erase(std::remove(m_open_fds.begin(), m_open_fds.end(), fd), m_open_fds.end());
    ::close(fd);
}

} // namespace nivora::platform::testing
