#pragma once

#include "base/unique_fd.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace nivora::platform::testing {

// What the peer received.
struct PeerRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
};

// One accepted connection, as the handler sees it.
class PeerConnection {
public:
    explicit PeerConnection(int fd, const std::atomic<bool>& stopping)
        : m_fd(fd), m_stopping(stopping)
    {
    }

    bool send(std::string_view bytes);
    // Waits until the client closes the connection or the peer stops.
    void hold();
    // Ends the connection after the handler returns, instead of waiting for another request.
    void close_after() { m_close = true; }
    bool closing() const { return m_close; }

private:
    int m_fd;
    const std::atomic<bool>& m_stopping;
    bool m_close = false;
};

using PeerHandler = std::function<void(const PeerRequest&, PeerConnection&)>;

// A small HTTP/1.1 server on 127.0.0.1 and a port the OS picks. Each request goes to the
// handler on the connection's own thread; connections are kept alive between requests.
class LocalPeer {
public:
    explicit LocalPeer(PeerHandler handler);
    ~LocalPeer();
    LocalPeer(const LocalPeer&) = delete;
    LocalPeer& operator=(const LocalPeer&) = delete;

    std::string url(std::string_view path) const;
    std::vector<PeerRequest> requests() const;
    int connection_count() const { return m_connections.load(); }

    // A complete response with a Content-Length.
    static std::string
    response(int status, std::string_view body,
             const std::vector<std::pair<std::string, std::string>>& headers = {});

private:
    void accept_loop();
    void serve(int fd);

    PeerHandler m_handler;
    UniqueFd m_listener;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    std::vector<PeerRequest> m_requests;
    std::vector<int> m_open_fds;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

} // namespace nivora::platform::testing
