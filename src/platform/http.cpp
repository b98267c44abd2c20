/*
 * Sends HTTP requests through a libcurl that is loaded at run time. HttpClient::send checks the
 * request, borrows an easy handle from the pool in Impl, sets it up and blocks in easy_perform,
 * while on_header, on_body and on_progress run on the same thread and fill a Transfer on its
 * stack. A callback that wants to stop records the reason with Transfer::fail and returns a value
 * that makes curl give up; send then prefers that reason to curl's own code. Afterwards the handle
 * is reset and returned to the pool, so that later requests can reuse its connections.
 */
#include "platform/http.hpp"

#include "base/guarded.hpp"
#include "base/text.hpp"
#include "base/unique.hpp"
#include "platform/shared_library.hpp"

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstdio>
#include <exception>
#include <mutex>

namespace nivora::platform {

namespace {

// The functions of libcurl the client calls. The library and the two dozen it pulls in (TLS,
// Kerberos, LDAP, SSH...) are loaded at the first request, not at start: most starts make none
// before their first answer.
struct Curl {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_reset) easy_reset;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_share_init) share_init;
    decltype(&curl_share_setopt) share_setopt;
    decltype(&curl_share_cleanup) share_cleanup;
    decltype(&curl_share_strerror) share_strerror;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};

// Fills the table first and asks bound() before the first call through it, so no unresolved
// function pointer is ever called.
Result<Curl> load_curl()
{
    auto library = TRY(SharedLibrary::open("libcurl.so.4"));
    Curl curl{};
    library.bind(curl.global_init, "curl_global_init");
    library.bind(curl.easy_init, "curl_easy_init");
    library.bind(curl.easy_cleanup, "curl_easy_cleanup");
    library.bind(curl.easy_reset, "curl_easy_reset");
    library.bind(curl.easy_setopt, "curl_easy_setopt");
    library.bind(curl.easy_perform, "curl_easy_perform");
    library.bind(curl.easy_getinfo, "curl_easy_getinfo");
    library.bind(curl.easy_strerror, "curl_easy_strerror");
    library.bind(curl.share_init, "curl_share_init");
    library.bind(curl.share_setopt, "curl_share_setopt");
    library.bind(curl.share_cleanup, "curl_share_cleanup");
    library.bind(curl.share_strerror, "curl_share_strerror");
    library.bind(curl.slist_append, "curl_slist_append");
    library.bind(curl.slist_free_all, "curl_slist_free_all");
    TRY(library.bound());
    // Not thread-safe: it runs once, inside the static's guarded initialisation.
    if (CURLcode code = curl.global_init(CURL_GLOBAL_ALL); code != CURLE_OK)
        return Error{curl.easy_strerror(code)};
    return curl;
}

// Loaded once per process; the error is why no request can be made.
const Result<Curl>& curl_library()
{
    // Never destroyed: clients held by other statics free their handles through it at exit.
    static const auto* loaded = new Result<Curl>(load_curl());
    // A failed load is kept like a successful one: later calls get the same error and do not try
    // again.
    return *loaded;
}

using SteadyClock = std::chrono::steady_clock;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr long CONNECT_TIMEOUT_MS = 15000;
// Going past this makes curl fail the transfer, which failure_of reports as Transport.
constexpr long MAX_REDIRECTS = 10;
constexpr std::size_t MAX_IDLE_HANDLES = 8; // each keeps its own idle connections
constexpr std::size_t MAX_HEADER_BYTES =
    std::size_t{256} * 1024; // a server could send headers for ever

// The characters HTTP allows in a method or header name. The ranges are spelled out, so the locale
// has no say.
bool is_token_char(unsigned char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text)
{
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!is_token_char(c)) return false;
    return true;
}

// Folds only ASCII A to Z, which is enough for header names; other bytes must match exactly. The
// size test also keeps b[i] in range.
bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Returns a view into the same bytes. Line ends are cut only at the back, where curl's header
// lines carry their "\r\n".
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Runs before anything reaches curl, which would copy a line break in a header value straight into
// the request, where it would start another header. The message names the header but leaves out
// its value.
std::optional<HttpError> check_request(const HttpRequest& request)
{
    if (!is_token(request.method))
        return HttpError{HttpFailure::Refused, "the request method is not a valid token"};
    if (has_control_bytes(request.url))
        return HttpError{HttpFailure::Refused, "the address holds a control character"};
    for (const auto& [name, value] : request.headers) {
        if (!is_token(name))
            return HttpError{HttpFailure::Refused,
                             "a header name holds a character a header name may not hold"};
        if (has_control_bytes(value, AllowTab::Yes))
            return HttpError{HttpFailure::Refused, "the value of header " + name +
                                                       " holds a line break or control character"};
    }
    return std::nullopt;
}

bool has_header(const HttpRequest& request, std::string_view name)
{
    for (const auto& header : request.headers)
        if (equals_ignoring_case(header.first, name)) return true;
    return false;
}

// The statuses that can lead to another address; 300 and 304 are left out, so they count as final
// responses.
bool is_redirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one send() shares with curl's callbacks.
struct Transfer {
    explicit Transfer(const HttpRequest& r) : request(r) {}

    // Only a reference: the caller's request must stay alive and unchanged until send() returns.
    const HttpRequest& request;
    HttpResponse response;
    // Set at most once, by fail(); when it holds a value, send() returns an error whatever curl
    // reports.
    std::optional<HttpFailure> failure;
    std::string failure_message;
    std::size_t body_bytes = 0;
    // Summed over the interim, redirect and final heads of one send(), not restarted for each.
    std::size_t header_bytes = 0;
    // Status of the head now being read; it becomes the response's status only in report_head().
    long block_status = 0;
    bool saw_location = false;
    bool head_reported = false;
    // Starts at construction, so time spent connecting counts towards the idle limit as well.
    SteadyClock::time_point last_activity = SteadyClock::now();
    curl_off_t last_upload = 0;

    // The first reason wins, so a follow-on error cannot hide the one that stopped the transfer.
    void fail(HttpFailure kind, std::string message)
    {
        if (failure) return;
        failure = kind;
        failure_message = std::move(message);
    }

    // Hands the final head to on_head once. The flag is set before the call, so a handler that
    // throws is not called a second time.
    void report_head()
    {
        head_reported = true;
        response.status = block_status;
        if (request.on_head) request.on_head(response.status, response.headers);
    }
};

// Curl calls this once per header line. Returning anything but the length makes curl abort, so 0
// means stop. Exceptions are caught here because they must not travel through curl's C frames.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    try {
        transfer.last_activity = SteadyClock::now();
        if (transfer.head_reported) return length; // trailers of a chunked body
        transfer.header_bytes += length;
        if (transfer.header_bytes > MAX_HEADER_BYTES) {
            transfer.fail(HttpFailure::TooLarge, "the response headers are larger than " +
                                                     std::to_string(MAX_HEADER_BYTES) + " bytes");
            return 0;
        }
        std::string_view line(data, length);
        // Noted before trimming, which removes the leading blank that marks a folded line.
        bool continuation = !line.empty() && (line.front() == ' ' || line.front() == '\t');
        line = trim(line);

        // Starts a new block: the headers gathered so far belonged to an earlier response and are
        // dropped.
        if (line.substr(0, 5) == "HTTP/") {
            // A new response begins: an interim one (1xx) or a redirect came before it.
            transfer.response.headers.clear();
            transfer.saw_location = false;
            auto space = line.find(' ');
            // For "HTTP/1.1 404 Not Found" the space is at 8 and the three characters from 9 give
            // 404; a line without a space gives 0.
            transfer.block_status = space == std::string_view::npos
                                        ? 0
                                        : std::atol(std::string(line.substr(space + 1, 3)).c_str());
            return length;
        }
        // An empty line ends the head. A line of blanks alone also trims to nothing but is a
        // folded line, not the end.
        if (line.empty() && !continuation) {
            long status = transfer.block_status;
            if (status >= 100 && status < 200) return length;
            // Without a Location curl has nowhere to go, so such a 3xx is the final response and
            // is reported below.
            if (transfer.request.follow_redirects && is_redirect(status) && transfer.saw_location)
                return length; // curl goes on to the next address
            transfer.report_head();
            return length;
        }
        // Joins a folded line to the previous value with one space: "X: a" followed by "  b" gives
        // "a b". With no header before it, the line is ignored.
        if (continuation) {
            if (!transfer.response.headers.empty()) {
                auto& value = transfer.response.headers.back().second;
                value += ' ';
                value += line;
            }
            return length;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return length;
        std::string name(trim(line.substr(0, colon)));
        if (equals_ignoring_case(name, "location")) transfer.saw_location = true;
        transfer.response.headers.emplace_back(std::move(name),
                                               std::string(trim(line.substr(colon + 1))));
        return length;
    } catch (const std::exception& ex) {
        transfer.fail(HttpFailure::Aborted,
                      std::string("the response head handler failed: ") + ex.what());
    } catch (...) {
        transfer.fail(HttpFailure::Aborted, "the response head handler failed");
    }
    return 0;
}

// Takes each piece of the body, either passing it to on_data or appending it to the response. As
// in on_header, a return other than the length stops curl and no exception may leave.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    try {
        transfer.last_activity = SteadyClock::now();
        // Makes sure on_head runs before the first on_data, even if no end of the head was seen.
        if (!transfer.head_reported) transfer.report_head();
        transfer.body_bytes += length;
        // Counted before delivery: with a limit of 10, pieces of 6 and 5 bytes deliver the first
        // and refuse the second whole. A body of exactly 10 passes.
        if (transfer.body_bytes > transfer.request.max_body_bytes) {
            transfer.fail(HttpFailure::TooLarge,
                          "the response is larger than " +
                              std::to_string(transfer.request.max_body_bytes) + " bytes");
            return 0;
        }
        if (length == 0) return 0;
        if (transfer.request.on_data) {
            if (!transfer.request.on_data(std::string_view(data, length))) {
                transfer.fail(HttpFailure::Aborted, "the receiver stopped the transfer");
                return 0;
            }
        } else {
            transfer.response.body.append(data, length);
        }
        return length;
    } catch (const std::exception& ex) {
        transfer.fail(HttpFailure::Aborted,
                      std::string("the response body handler failed: ") + ex.what());
    } catch (...) {
        transfer.fail(HttpFailure::Aborted, "the response body handler failed");
    }
    return 0;
}

// Curl calls this during the transfer and about once a second while nothing moves, so a cancel or
// an idle timeout may take that long to be noticed. A nonzero return aborts.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) noexcept
{
    auto& transfer = *static_cast<Transfer*>(user);
    const auto& request = transfer.request;
    if (request.cancel && request.cancel->load(std::memory_order_relaxed)) {
        transfer.fail(HttpFailure::Cancelled, "the request was cancelled");
        return 1;
    }
    auto now = SteadyClock::now();
    // Sent bytes count as activity too, or a long upload would run into the idle limit. Received
    // data is noted in on_header and on_body.
    if (uploaded != transfer.last_upload) {
        transfer.last_upload = uploaded;
        transfer.last_activity = now;
    }
    if (request.idle_timeout_ms &&
        now - transfer.last_activity > std::chrono::milliseconds(*request.idle_timeout_ms)) {
        transfer.fail(HttpFailure::Timeout,
                      "no data received for " + std::to_string(*request.idle_timeout_ms) + " ms");
        return 1;
    }
    return 0;
}

// Used only when no callback recorded a reason. Failed lookups, refused connections, TLS errors
// and too many redirects all become Transport.
HttpFailure failure_of(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return HttpFailure::Timeout;
    case CURLE_FILESIZE_EXCEEDED:
        return HttpFailure::TooLarge;
    default:
        return HttpFailure::Transport;
    }
}

} // namespace

// Outside the unnamed namespace, since HttpClient::Impl holds handles; only ever called on
// handles made through the loaded library.
void free_curl_handle(CURL* handle)
{
    curl_library()->easy_cleanup(handle);
}
void free_curl_header_list(curl_slist* list)
{
    curl_library()->slist_free_all(list);
}

using CurlPtr = Unique<CURL, free_curl_handle>;
using SlistPtr = Unique<curl_slist, free_curl_header_list>;

// Connections are not put in the share handle: libcurl 7.88 does not support a connection
// cache shared between threads that run transfers at once (its known bug "A shared connection
// cache is not thread-safe"). Instead idle easy handles, each with its own live connections,
// wait in a pool; DNS answers and TLS sessions are shared by all of them.
struct HttpClient::Impl {
    std::once_flag started;
    std::string start_error; // set once, by start()
    CURLSH* share = nullptr;
    // One mutex for each kind of data curl can share, indexed by curl_lock_data, so a DNS lookup
    // does not wait for a TLS session.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    Guarded<std::vector<CurlPtr>> idle;

    // Curl will not free a share that handles still use, so the pool is emptied first. The mutexes
    // outlive this body, as members are destroyed after it, and curl may still call lock and
    // unlock here.
    ~Impl()
    {
        idle.lock()->clear(); // the handles hold on to the share
        if (share) curl_library()->share_cleanup(share);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept
    {
        static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) noexcept
    {
        static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }

    // The library and the share, at the first request; nullptr (and start_error) when either
    // cannot be had, for this request and every later one.
    const Curl* start()
    {
        // Concurrent first requests wait here until one has finished the setup. After that
        // start_error no longer changes and can be read without a lock.
        std::call_once(started, [this] {
            if (auto made = make_share(); !made)
                start_error = "could not start the HTTP library: " + made.error().message;
        });
        return start_error.empty() ? &*curl_library() : nullptr;
    }

    // Sets the lock functions and their user pointer before sharing any data, since curl calls
    // them once data is shared. The share keeps `this`, so an Impl must stay at its address. After
    // the first error the remaining steps are skipped.
    Result<void> make_share()
    {
        const auto& loaded = curl_library();
        if (!loaded) return loaded.error();
        const Curl& curl = *loaded;
        share = curl.share_init();
        if (!share) return Error{"out of memory"};
        CURLSHcode rc = curl.share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
        if (rc == CURLSHE_OK) rc = curl.share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
        if (rc == CURLSHE_OK) rc = curl.share_setopt(share, CURLSHOPT_USERDATA, this);
        for (auto data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
            if (rc == CURLSHE_OK) rc = curl.share_setopt(share, CURLSHOPT_SHARE, data);
        if (rc != CURLSHE_OK) return Error{curl.share_strerror(rc)};
        return {};
    }

    // Takes the handle returned last, whose connections are the likeliest to be still open. A new
    // one is made after the pool's lock is released; it is null when curl cannot create it, which
    // send() checks.
    CurlPtr take_handle(const Curl& curl)
    {
        {
            auto pool = idle.lock();
            if (!pool->empty()) {
                CurlPtr handle = std::move(pool->back());
                pool->pop_back();
                return handle;
            }
        }
        return CurlPtr(curl.easy_init());
    }

    void give_back(const Curl& curl, CurlPtr handle)
    {
        // Drops the pointers into this send()'s stack; live connections stay.
        curl.easy_reset(handle.get());
        // With 8 handles waiting, a ninth is not kept: it is freed with its connections when the
        // parameter goes away, after the pool's lock is released.
        auto pool = idle.lock();
        if (pool->size() < MAX_IDLE_HANDLES) pool->push_back(std::move(handle));
    }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

HttpClient::~HttpClient() = default;

// Touches no curl function, so a missing library shows up as an error of the first send(), not
// here.
Result<std::shared_ptr<HttpClient>> HttpClient::create()
{
    return std::shared_ptr<HttpClient>(new HttpClient(std::make_unique<Impl>()));
}

// Blocks until the transfer ends. Several threads may send through one client at once, as each
// call has its own handle and Transfer and shares only what Impl guards.
Result<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request)
{
    if (auto refused = check_request(request)) return *refused;
    // A request cancelled beforehand ends here, without loading the library or taking a handle.
    if (request.cancel && request.cancel->load())
        return HttpError{HttpFailure::Cancelled, "the request was cancelled"};
    const Curl* api = m_impl->start();
    if (!api) return HttpError{HttpFailure::Transport, m_impl->start_error};

    SlistPtr headers;
    auto add_header = [&](const std::string& line) {
        // curl_slist_append copies the line and returns the head of the list, or null with the old
        // list intact, which `headers` then still owns.
        curl_slist* grown = api->slist_append(headers.get(), line.c_str());
        if (!grown) return false;
        (void)headers.release();
        // The old head is released first because it is part of the grown list; resetting without
        // that would free the list just built.
        headers.reset(grown);
        return true;
    };
    // "Name;" is curl's form for a header with an empty value; "Name:" would remove the header
    // instead.
    bool headers_built = true;
    for (const auto& [name, value] : request.headers)
        headers_built &= add_header(value.empty() ? name + ";" : (name + ": ").append(value));
    // "Name:" removes a header curl would add on its own; we send none by default.
    for (const char* name : {"Accept", "Expect", "Content-Type"})
        if (!has_header(request, name)) headers_built &= add_header(std::string(name) + ":");
    if (!headers_built) return HttpError{HttpFailure::Transport, "out of memory"};

    CurlPtr handle = m_impl->take_handle(*api);
    if (!handle)
        return HttpError{HttpFailure::Transport, "could not start a request: out of memory"};
    CURL* curl = handle.get();
    // Curl gets pointers to this and to error_text, so both must outlive easy_perform and stay
    // where they are until give_back() resets the handle.
    Transfer transfer{request};
    char error_text[CURL_ERROR_SIZE] = {};

    api->easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    api->easy_setopt(curl, CURLOPT_SHARE, m_impl->share);
    // Keeps curl from using signals for timeouts, which would disturb a process with several
    // threads.
    api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    CURLcode setup = api->easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // The first address may be http or https, but a redirect may lead only to https. The result is
    // checked, so a libcurl that rejects either option sends nothing instead of running without
    // the restriction.
    if (setup == CURLE_OK) setup = api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    if (setup == CURLE_OK) setup = api->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
    // Limits the whole transfer, body included. When unset, a long stream is bounded only by the
    // idle limit and the cancel flag.
    if (request.timeout_ms) api->easy_setopt(curl, CURLOPT_TIMEOUT_MS, *request.timeout_ms);
    api->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    // Curl repeats a request by itself when a reused connection turns out to be dead; a fresh
    // connection rules out that silent second send.
    if (request.at_most_once) api->easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    api->easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    // Otherwise a proxy's answer to CONNECT would reach on_header and be reported as the head of
    // the response.
    api->easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Lets curl refuse early when the server announces a larger size; on_body still counts, as the
    // size may not be announced. A limit above LLONG_MAX would turn negative in the cast, so it is
    // left to on_body.
    if (request.max_body_bytes <= static_cast<std::size_t>(LLONG_MAX))
        api->easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(request.max_body_bytes));

    // NOBODY also tells curl not to wait for a body, which a changed method name alone would not
    // do.
    if (request.method == "HEAD") {
        api->easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET" && request.body.empty()) {
        api->easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        // The size is given because the body may hold zero bytes. Curl does not copy the body, so
        // it is read from the request during the transfer. A GET with a body comes here too and
        // gets its method name back through CUSTOMREQUEST.
        api->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        api->easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        if (request.method != "POST")
            api->easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    api->easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    api->easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    api->easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    api->easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // Progress calls are off by default; without this line neither cancel nor the idle limit would
    // work.
    api->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    api->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    api->easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

    // A failed setup skips the transfer and is reported through the same path as a transfer error.
    CURLcode code = setup != CURLE_OK ? setup : api->easy_perform(curl);
    if (code == CURLE_OK) {
        long status = 0;
        api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // Covers a response whose status line on_header did not see or could not read.
        if (transfer.block_status == 0) transfer.block_status = status;
        // Runs outside curl's callbacks, so it catches the handler's exceptions itself and turns
        // them into the same Aborted failure.
        if (!transfer.head_reported) {
            try {
                transfer.report_head(); // a response without a body
            } catch (const std::exception& ex) {
                transfer.fail(HttpFailure::Aborted,
                              std::string("the response head handler failed: ") + ex.what());
            } catch (...) {
                transfer.fail(HttpFailure::Aborted, "the response head handler failed");
            }
        }
        transfer.response.status = status;
    }
    // Reached after success and failure alike. The status had to be read before this, since the
    // reset clears it.
    m_impl->give_back(*api, std::move(handle));

    // Checked before curl's code: a stopped callback appears there only as a general write or
    // abort error, and a handler that threw after a successful transfer does not appear at all.
    if (transfer.failure) return HttpError{*transfer.failure, transfer.failure_message};
    // Curl's detailed text is used when it wrote one; otherwise the general text of the code.
    if (code != CURLE_OK)
        return HttpError{failure_of(code),
                         error_text[0] ? std::string(error_text) : api->easy_strerror(code)};
    return std::move(transfer.response);
}

} // namespace nivora::platform
