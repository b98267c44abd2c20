/*
 * Drives the HTTP client against a peer on the loopback address and checks both ends of an
 * exchange: what send returns or reports, and which connections and requests the peer saw. Each
 * test gives the peer a handler that answers, stalls or streams, then sends requests through the
 * fixture's client. Failures are told apart by their kind, such as timeout, refusal or
 * cancellation. Where a request must not leave the client, the peer's connection count is the
 * proof.
 */
#include "base/unique_fd.hpp"
#include "platform/fixture.hpp"
#include "platform/http.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "local_peer.hpp"

namespace nivora::platform {
namespace {

using testing::LocalPeer;
using testing::PeerConnection;
using testing::PeerRequest;
using testing::ScopedEnv;
using testing::wait_until;

// The environment guards are members, so they are in place before SetUp creates the client. The
// client is declared last and is therefore destroyed first, while the proxy settings are still
// overridden.
class HttpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto created = HttpClient::create();
        ASSERT_TRUE(created) << created.error().message;
        client = *created;
    }

    // For requests that must succeed. On failure it records the error and returns an empty
    // response, so the calling test goes on to its own checks instead of reading a missing value.
    HttpResponse expect_response(const HttpRequest& request)
    {
        auto outcome = client->send(request);
        if (!outcome) {
            ADD_FAILURE() << "request failed: " << outcome.error().message;
            return {};
        }
        return std::move(outcome).value();
    }

    // The counterpart for requests that must fail. An HTTP status such as 302 counts as success
    // here, since only a failed exchange yields an error.
    HttpError expect_error(const HttpRequest& request)
    {
        auto outcome = client->send(request);
        if (outcome) {
            ADD_FAILURE() << "request succeeded with status " << outcome->status;
            return {};
        }
        return std::move(outcome).error();
    }

    // The tests talk to 127.0.0.1 only, whatever proxy the machine has.
    ScopedEnv http_proxy{"http_proxy", std::nullopt};
    ScopedEnv https_proxy{"https_proxy", std::nullopt};
    ScopedEnv all_proxy{"all_proxy", std::nullopt};
    ScopedEnv http_proxy_upper{"HTTP_PROXY", std::nullopt};
    ScopedEnv https_proxy_upper{"HTTPS_PROXY", std::nullopt};
    ScopedEnv all_proxy_upper{"ALL_PROXY", std::nullopt};
    ScopedEnv no_proxy{"no_proxy", "127.0.0.1,localhost"};
    std::shared_ptr<HttpClient> client;
};

// Collects names without values, order or repeats, for comparison with the exact set a request
// should carry.
std::set<std::string> header_names(const PeerRequest& request)
{
    std::set<std::string> names;
    for (const auto& header : request.headers)
        names.insert(header.first);
    return names;
}

TEST_F(HttpTest, ReturnsStatusHeadersAndBody)
{
    LocalPeer peer([](const PeerRequest& request, PeerConnection& connection) {
        connection.send(LocalPeer::response(201, "got " + request.body, {{"X-Reply", "yes"}}));
    });
    HttpRequest request;
    request.method = "POST";
    request.url = peer.url("/things?x=1");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"a":1})";

    auto response = expect_response(request);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, R"(got {"a":1})");
    EXPECT_NE(std::find(response.headers.begin(), response.headers.end(),
                        std::pair<std::string, std::string>{"X-Reply", "yes"}),
              response.headers.end());

    auto received = peer.requests();
    // Stops the test before the indexing below if the peer saw no request.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/things?x=1");
    EXPECT_EQ(received[0].body, R"({"a":1})");
    EXPECT_EQ(received[0].header("Content-Type"), "application/json");
}

TEST_F(HttpTest, SendsNoHeadersOfItsOwn)
{
    LocalPeer peer([](const PeerRequest&, PeerConnection& connection) {
        connection.send(LocalPeer::response(200, ""));
    });
    struct Case {
        const char* name;
        const char* method;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::set<std::string> expected;
    };
    // The sets are compared for equality, so any header the client adds by itself fails the case.
    // The 2 MiB body is there because a client may announce a large upload with an Expect header
    // and wait for the go-ahead, which this peer does not send.
    const Case cases[] = {
        {"get", "GET", "", {}, {"Host"}},
        {"post without a body has no content type", "POST", "", {}, {"Host", "Content-Length"}},
        {"large post waits for no 100-continue",
         "POST",
         std::string(2 * 1024 * 1024, 'x'),
         {{"Content-Type", "application/octet-stream"}},
         {"Host", "Content-Type", "Content-Length"}},
        {"empty header value is sent", "GET", "", {{"X-Empty", ""}}, {"Host", "X-Empty"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer is shared by the cases and keeps its request list, so each case checks for
        // exactly one more than before.
        std::size_t before = peer.requests().size();
        HttpRequest request;
        request.method = c.method;
        request.url = peer.url("/h");
        request.body = c.body;
        request.headers = c.headers;
        EXPECT_EQ(expect_response(request).status, 200);
        auto received = peer.requests();
        ASSERT_EQ(received.size(), before + 1);
        EXPECT_EQ(header_names(received.back()), c.expected);
        EXPECT_EQ(received.back().body.size(), c.body.size());
    }
}

TEST_F(HttpTest, StreamsChunksAsTheyArrive)
{
    // Set on the test thread inside send and polled by the peer's handler, hence atomic.
    std::atomic<bool> first_chunk_seen{false};
    LocalPeer peer([&](const PeerRequest&, PeerConnection& connection) {
        // The head and first chunk go out together: size 3, then "one". If the client held the
        // body back until the end, the flag would stay unset while the peer waits for it.
        connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\none\r\n");
        // The second chunk leaves only after the client has handed on the first.
        wait_until([&] { return first_chunk_seen.load(); });
        connection.send("3\r\ntwo\r\n0\r\n\r\n");
    });
    std::vector<std::string> events;
    HttpRequest request;
    request.url = peer.url("/stream");
    request.on_head = [&](long status, const auto& headers) {
        events.push_back("head " + std::to_string(status) + " " + std::to_string(headers.size()));
    };
    request.on_data = [&](std::string_view chunk) {
        events.emplace_back(chunk);
        first_chunk_seen = true;
        return true;
    };
    auto response = expect_response(request);
    EXPECT_EQ(response.status, 200);
    // With on_data set, the body goes to the receiver and the returned response has none. The
    // events show that the head comes first, with its single header, and that chunk sizes are
    // stripped.
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(events, (std::vector<std::string>{"head 200 1", "one", "two"}));
}

TEST_F(HttpTest, TotalLimitEndsAnExchangeTheServerNeverAnswers)
{
    // The peer takes the request and stays silent, so only the total limit of 300 ms can end the
    // exchange.
    LocalPeer peer([](const PeerRequest&, PeerConnection& connection) { connection.hold(); });
    bool head_seen = false;
    HttpRequest request;
    request.url = peer.url("/silent");
    request.timeout_ms = 300;
    request.on_head = [&](long, const auto&) { head_seen = true; };
    auto error = expect_error(request);
    EXPECT_EQ(error.kind, HttpFailure::Timeout);
    EXPECT_FALSE(error.message.empty());
    EXPECT_FALSE(head_seen);
}

TEST_F(HttpTest, IdleLimitEndsAStalledBodyAfterTheHead)
{
    LocalPeer peer([](const PeerRequest&, PeerConnection& connection) {
        // Promises 100 bytes but delivers 7, so the body is incomplete and the client has to keep
        // waiting. Only the idle limit is set below, and the message repeats its value.
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
        connection.hold();
    });
    long head_status = 0;
    HttpRequest request;
    request.url = peer.url("/stall");
    request.idle_timeout_ms = 300;
    request.on_head = [&](long status, const auto&) { head_status = status; };
    auto error = expect_error(request);
    EXPECT_EQ(error.kind, HttpFailure::Timeout);
    EXPECT_EQ(error.message, "no data received for 300 ms");
    EXPECT_EQ(head_status, 200); // a caller can tell the head had arrived
}

TEST_F(HttpTest, BodiesPastTheCapFail)
{
    const std::string big(2000, 'b');
    LocalPeer peer([&](const PeerRequest& request, PeerConnection& connection) {
        if (request.target == "/chunked") {
            connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            // 1f4 is hexadecimal for 500, so four chunks make 2000 bytes without the total being
            // declared up front.
            for (int i = 0; i < 4; ++i)
                connection.send("1f4\r\n" + big.substr(0, 500) + "\r\n");
            connection.send("0\r\n\r\n");
        } else {
            connection.send(
                LocalPeer::response(200, request.target == "/exact" ? big.substr(0, 1000) : big));
        }
    });
    struct Case {
        const char* name;
        const char* path;
        bool streamed;
        bool fails;
    };
    // The cap is 1000 bytes. A chunked body can be judged only while it arrives: two chunks reach
    // exactly 1000, which is allowed, and the third would make 1500. The exact case guards against
    // refusing a body that just fits.
    const Case cases[] = {
        {"declared length over the cap", "/declared", false, true},
        {"chunked body over the cap", "/chunked", false, true},
        {"streamed body over the cap", "/chunked", true, true},
        {"body exactly at the cap", "/exact", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.url = peer.url(c.path);
        request.max_body_bytes = 1000;
        // Stays 0 unless the case streams. A streamed body may be handed on in part before the
        // failure, but never past the cap.
        std::size_t streamed = 0;
        if (c.streamed)
            request.on_data = [&](std::string_view chunk) {
                streamed += chunk.size();
                return true;
            };
        auto outcome = client->send(request);
        if (c.fails) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().kind, HttpFailure::TooLarge);
            EXPECT_LE(streamed, 1000u);
        } else {
            ASSERT_TRUE(outcome);
            EXPECT_EQ(outcome->body.size(), 1000u);
        }
    }
}

TEST_F(HttpTest, ControlCharactersInTheRequestAreRefusedBeforeAnythingIsSent)
{
    LocalPeer peer([](const PeerRequest&, PeerConnection& connection) {
        connection.send(LocalPeer::response(200, ""));
    });
    struct Case {
        const char* name;
        std::string method;
        std::string url_suffix;
        std::pair<std::string, std::string> header;
    };
    // Each case spoils one part of the request and leaves the others valid, so the refusal must
    // come from that part. Line breaks would let a value start a header of its own, and a colon
    // would end a name early.
    const Case cases[] = {
        {"line feed in a value", "GET", "/", {"Authorization", "Bearer secret-token\nX-Evil: 1"}},
        {"carriage return and line feed in a value",
         "GET",
         "/",
         {"Authorization", "Bearer secret-token\r\nX-Evil: 1"}},
        {"carriage return alone", "GET", "/", {"Authorization", "Bearer secret-token\r"}},
        {"NUL in a value",
         "GET",
         "/",
         {"Authorization", std::string("Bearer secret-token\0x", 21)}},
        {"other control byte in a value", "GET", "/", {"Authorization", "Bearer secret-token\x01"}},
        {"line break in a name", "GET", "/", {"X-A\r\nX-Evil", "secret-token"}},
        {"colon in a name", "GET", "/", {"X-A: b", "secret-token"}},
        {"empty name", "GET", "/", {"", "secret-token"}},
        {"line break in the method", "GET / HTTP/1.1\r\nX-Evil:", "/", {"X-Ok", "1"}},
        {"line break in the address", "GET", "/\r\nX-Evil: 1", {"X-Ok", "1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.method = c.method;
        request.url = peer.url(c.url_suffix);
        request.headers = {c.header};
        auto error = expect_error(request);
        EXPECT_EQ(error.kind, HttpFailure::Refused);
        // The error may be logged or shown, so it must not repeat the header value, even when the
        // name is what was wrong.
        EXPECT_EQ(error.message.find("secret-token"), std::string::npos) << error.message;
    }
    // Checked after all cases: a refusal comes before connecting, not merely before writing.
    EXPECT_EQ(peer.connection_count(), 0);
}

TEST_F(HttpTest, TabInAHeaderValueIsAllowed)
{
    LocalPeer peer([](const PeerRequest&, PeerConnection& connection) {
        connection.send(LocalPeer::response(200, ""));
    });
    HttpRequest request;
    request.url = peer.url("/");
    // Tab is a control character too, but HTTP permits it inside a header value, so the refusal
    // must leave it alone and pass it on unchanged.
    request.headers = {{"X-Tabbed", "a\tb"}};
    EXPECT_EQ(expect_response(request).status, 200);
    EXPECT_EQ(peer.requests().at(0).header("X-Tabbed"), "a\tb");
}

TEST_F(HttpTest, CancelFlagEndsTheExchange)
{
    LocalPeer peer([](const PeerRequest&, PeerConnection& connection) {
        // One chunk arrives and then nothing more, so the exchange cannot finish by itself and no
        // time limit is set here to end it.
        connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\none\r\n");
        connection.hold();
    });
    std::atomic<bool> cancel{false};

    HttpRequest request;
    request.url = peer.url("/stream");
    request.cancel = &cancel;
    request.on_data = [&](std::string_view) {
        // The join makes sure the flag is up before the receiver returns. Returning true keeps
        // this apart from an abort by the receiver, which has a different kind.
        std::thread([&] { cancel = true; }).join(); // as another thread would
        return true;
    };
    auto error = expect_error(request);
    EXPECT_EQ(error.kind, HttpFailure::Cancelled);
    EXPECT_EQ(peer.connection_count(), 1);

    // Raised before the start, nothing is sent at all.
    auto again = expect_error(request);
    EXPECT_EQ(again.kind, HttpFailure::Cancelled);
    EXPECT_EQ(peer.connection_count(), 1);
}

TEST_F(HttpTest, ReceiverThatReturnsFalseAbortsTheExchange)
{
    LocalPeer peer([](const PeerRequest&, PeerConnection& connection) {
        connection.send(LocalPeer::response(200, "some body"));
    });
    HttpRequest request;
    request.url = peer.url("/");
    request.on_data = [](std::string_view) { return false; };
    EXPECT_EQ(expect_error(request).kind, HttpFailure::Aborted);

    // An exception from the receiver ends the exchange like a false return does, and its text is
    // kept in the error instead of the exception leaving send. The return type is spelled out
    // because a lambda that only throws would otherwise return void.
    request.on_data = [](std::string_view) -> bool { throw std::runtime_error("disk full"); };
    auto error = expect_error(request);
    EXPECT_EQ(error.kind, HttpFailure::Aborted);
    EXPECT_NE(error.message.find("disk full"), std::string::npos);
}

TEST_F(HttpTest, OnlyHttpAndHttpsAreSpoken)
{
    LocalPeer peer([](const PeerRequest&, PeerConnection& connection) {
        connection.send(LocalPeer::response(200, ""));
    });
    // Cuts the scheme and host off the peer's address to leave the port. The ftp and gopher
    // addresses then point at a live listener, so a count of 0 shows that no connection was tried.
    const std::string port = peer.url("").substr(std::string("http://127.0.0.1:").size());
    const std::string urls[] = {"file:///etc/hostname", "ftp://127.0.0.1:" + port + "/",
                                "gopher://127.0.0.1:" + port + "/", "/me", ""};
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        HttpRequest request;
        request.url = url;
        auto error = expect_error(request);
        EXPECT_EQ(error.kind, HttpFailure::Transport);
        EXPECT_FALSE(error.message.empty());
    }
    EXPECT_EQ(peer.connection_count(), 0);
}

TEST_F(HttpTest, RedirectsAreNotFollowedUnlessAskedAndNeverToPlainHttp)
{
    // The Location is relative, so it resolves to the peer's own plain http address, which is a
    // forbidden target even though the first request used http as well.
    LocalPeer peer([](const PeerRequest& request, PeerConnection& connection) {
        if (request.target == "/from")
            connection.send(LocalPeer::response(302, "", {{"Location", "/to"}}));
        else
            connection.send(LocalPeer::response(200, "arrived"));
    });
    HttpRequest request;
    request.url = peer.url("/from");
    auto response = expect_response(request);
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(peer.requests().size(), 1u);

    request.follow_redirects = true;
    auto error = expect_error(request);
    EXPECT_EQ(error.kind, HttpFailure::Transport);
    // One request from each of the two sends, both for /from. A third would mean the redirect had
    // been followed.
    EXPECT_EQ(peer.requests().size(), 2u); // the http target was never asked
}

TEST_F(HttpTest, ConnectionsAreReused)
{
    LocalPeer peer([](const PeerRequest&, PeerConnection& connection) {
        connection.send(LocalPeer::response(200, "ok"));
    });
    // Each request and response is a new object, so the single connection counted below must be
    // kept by the client between sends.
    for (int i = 0; i < 3; ++i) {
        HttpRequest request;
        request.url = peer.url("/again");
        EXPECT_EQ(expect_response(request).body, "ok");
    }
    EXPECT_EQ(peer.connection_count(), 1);
}

TEST_F(HttpTest, ManyThreadsShareOneClient)
{
    // Echoing the target gives each request its own expected body, such as /t3/7, so a response
    // delivered to the wrong thread is noticed.
    LocalPeer peer([](const PeerRequest& request, PeerConnection& connection) {
        connection.send(LocalPeer::response(200, request.target));
    });
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is copied because the loop changes it while the threads run; the rest is shared by
        // reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                HttpRequest request;
                std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                request.url = peer.url(path);
                auto outcome = client->send(request);
                if (outcome && outcome->body == path) ++good;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 8 threads with 25 requests each. A failed or mixed-up exchange leaves the sum short.
    EXPECT_EQ(good.load(), 200);
}

TEST_F(HttpTest, UnreachableServerIsATransportFailure)
{
    // Finds a port with no listener: binding to port 0 lets the system choose a free one,
    // getsockname reads the choice back, and closing the socket gives it up.
    UniqueFd probe(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    probe.reset(); // nothing listens on this port now

    HttpRequest request;
    // The port is stored in network byte order and must be converted before it is printed into the
    // address.
    request.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    auto error = expect_error(request);
    EXPECT_EQ(error.kind, HttpFailure::Transport);
    EXPECT_NE(error.message.find("127.0.0.1"), std::string::npos) << error.message;
}

} // namespace
} // namespace nivora::platform
