/*
 * Runs an update through check, download and install, linked by a numbered handle in a locked map.
 * check reads the manifest and files a handle for a newer version; download fetches that handle's
 * package, verifies it and stores it; install writes the stored bytes over the executable. The
 * lock covers only map lookups and changes of state, never network or file work, so each step
 * marks the handle busy first and download looks it up again before storing. Shared ownership
 * keeps a handle alive for a running step after close has removed it from the map.
 */
#include "platform/updater/updater.hpp"

#include "base/base64.hpp"
#include "platform/updater/install.hpp"
#include "platform/updater/manifest.hpp"
#include "platform/updater/semver.hpp"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <system_error>

#ifndef NIVORA_SELF_UPDATE
// A build that does not set this has self-update included.
#define NIVORA_SELF_UPDATE 1
#endif
#ifndef NIVORA_UPDATE_TEST_BUILD
// Always defined as a number, so release_config can test it in an ordinary if and both branches
// are compiled in every build.
#define NIVORA_UPDATE_TEST_BUILD 0
#endif
#ifndef NIVORA_UPDATE_ENDPOINT
#define NIVORA_UPDATE_ENDPOINT ""
#endif
#ifndef NIVORA_UPDATE_PUBKEY
#define NIVORA_UPDATE_PUBKEY ""
#endif

namespace nivora::platform::updater {

namespace {

using SteadyClock = std::chrono::steady_clock;

// About ten progress events a second: a 100 MB package in 16 kB pieces would otherwise mean
// thousands of messages, each re-rendering the page.
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(100);
// One MiB, the limit on the manifest body that check holds in memory.
constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t{1024} * 1024;
// Lets a package outgrow the running executable: a 20 MiB executable allows 80 MiB, while a 10 MiB
// one gives 40 and falls back to the 64 MiB minimum.
constexpr std::size_t PACKAGE_SIZE_FACTOR = 4;

// The normal path is left to right. A failed install returns to Ready and a failed download drops
// the handle. Downloading and Installing mark a handle as taken and refuse a second download or
// install on it. The state is read and written under the m_handles lock.
enum class State { Found, Downloading, Ready, Installing, Installed };

// https anywhere; plain http only to 127.0.0.1, and only when the build allows it.
Result<void> check_address(std::string_view url, bool allow_loopback_http, std::string_view what)
{
    constexpr std::string_view HTTPS = "https://";
    constexpr std::string_view HTTP = "http://";
    // The scheme is matched in lower case only, and something must follow it.
    if (url.substr(0, HTTPS.size()) == HTTPS && url.size() > HTTPS.size()) return {};
    if (allow_loopback_http && url.substr(0, HTTP.size()) == HTTP) {
        std::string_view rest = url.substr(HTTP.size());
        std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        constexpr std::string_view LOOPBACK = "127.0.0.1";
        if (authority == LOOPBACK) return {};
        if (authority.substr(0, LOOPBACK.size() + 1) == std::string(LOOPBACK) + ":") {
            std::string_view port = authority.substr(LOOPBACK.size() + 1);
            bool digits = !port.empty() && port.size() <= 5;
            for (char c : port)
                digits = digits && c >= '0' && c <= '9';
            if (digits) return {};
        }
    }
    return Error{"the " + std::string(what) + " address must use https"};
}

std::optional<std::size_t>
content_length(const std::vector<std::pair<std::string, std::string>>& headers)
{
    for (const auto& [name, value] : headers) {
        // The length of "content-length". It also keeps the index into that literal in range
        // below.
        if (name.size() != 14) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(name[i])) ==
                   static_cast<unsigned char>("content-length"[i]);
        if (!same) continue;
        // Nineteen digits at most, since even 9999999999999999999 fits in 64 bits and the sum
        // below cannot overflow there. An unusable value counts as an unknown length, not as an
        // error, and the first matching header decides.
        if (value.empty() || value.size() > 19) return std::nullopt;
        std::size_t length = 0;
        for (char c : value) {
            if (c < '0' || c > '9') return std::nullopt;
            length = length * 10 + static_cast<std::size_t>(c - '0');
        }
        return length;
    }
    return std::nullopt;
}

std::string failure_text(const HttpError& error, std::string_view what)
{
    switch (error.kind) {
    case HttpFailure::Timeout:
        return std::string(what) + " timed out: " + error.message;
    case HttpFailure::TooLarge:
        return std::string(what) + " is too large: " + error.message;
    // The transport's message is left out here, as the stop came from close and not from the
    // network.
    case HttpFailure::Cancelled:
        return std::string(what) + " was stopped because the update was closed";
    default:
        return "could not fetch " + std::string(what) + ": " + error.message;
    }
}

// "nivora 0.2.0 linux-x86_64": the signed statement that the package is that release.
std::string release_comment(const std::string& version)
{
    return "nivora " + version + " " + std::string(PLATFORM_KEY);
}

std::string from_environment(const char* name, std::string fallback)
{
    // A variable set to nothing counts as unset, so it cannot blank a built-in setting.
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::move(fallback);
}

} // namespace

// One update's data, shared between the map and the calls working on it. version, url and
// signature do not change once check has filed the handle, so download reads them without the
// lock; state and package need it.
struct Updater::Handle {
    std::string version;
    std::string url;
    std::string signature; // the .minisig text
    State state = State::Found;
    std::string package; // the verified bytes, in Ready
    // Atomic because close sets it without the lock while a download may be watching it.
    std::atomic<bool> cancel{false};
};

UpdaterConfig release_config(std::string current_version)
{
    UpdaterConfig config;
    config.endpoint = NIVORA_UPDATE_ENDPOINT;
    config.pubkey = NIVORA_UPDATE_PUBKEY;
    config.current_version = std::move(current_version);
    if (NIVORA_UPDATE_TEST_BUILD) {
        config.allow_loopback_http = true;
        config.endpoint = from_environment("NIVORA_UPDATE_ENDPOINT", config.endpoint);
        config.pubkey = from_environment("NIVORA_UPDATE_PUBKEY", config.pubkey);
    }
    return config;
}

bool self_update_built()
{
    return NIVORA_SELF_UPDATE != 0;
}

Json to_json(const UpdateInfo& info)
{
    return Json{{"rid", info.rid},
                {"version", info.version},
                {"currentVersion", info.current_version},
                {"date", info.date},
                {"body", info.body}};
}

Updater::Updater(std::shared_ptr<HttpClient> http, UpdaterConfig config)
    : m_http(std::move(http)), m_config(std::move(config)),
      m_key(m_config.pubkey.empty()
                ? Result<MinisignKey>(Error{"this build has no key to verify updates with"})
                : parse_minisign_key_base64(m_config.pubkey))
{
    // A failed lookup is also kept for later: only install reports it, so checking and downloading
    // still work.
    if (m_config.executable.empty()) {
        auto running = current_executable();
        if (running)
            m_config.executable = std::move(running).value();
        else
            m_setup_error = running.error().message;
    }
    if (m_config.max_package_bytes == 0) {
        std::size_t limit = DEFAULT_MIN_PACKAGE_BYTES;
        std::error_code ignored;
        auto size = m_config.executable.empty()
                        ? 0
                        : std::filesystem::file_size(m_config.executable, ignored);
        // file_size returns a huge value on failure, so the error code must be tested before the
        // size is used.
        if (!ignored && size * PACKAGE_SIZE_FACTOR > limit) limit = size * PACKAGE_SIZE_FACTOR;
        m_config.max_package_bytes = limit;
    }
}

Updater::~Updater() = default;

Result<std::optional<UpdateInfo>> Updater::check(std::optional<long> timeout_ms)
{
    // The order matters: a build without self-update answers no update before any setting can
    // raise an error, and every local setting is checked before the network is used.
    if (!self_update_built()) return std::optional<UpdateInfo>();
    if (m_config.endpoint.empty()) return Error{std::string(NO_ENDPOINT)};
    if (!m_key) return m_key.error();
    auto current = parse_semver(m_config.current_version);
    if (!current)
        return Error{"the running version is not a semantic version: " + m_config.current_version};
    TRY(check_address(m_config.endpoint, m_config.allow_loopback_http, "update manifest"));

    HttpRequest request;
    request.url = m_config.endpoint;
    request.headers = {{"Accept", "application/json"}};
    request.timeout_ms = timeout_ms.value_or(m_config.check_timeout_ms);
    request.max_body_bytes = MAX_MANIFEST_BYTES;
    request.follow_redirects = true;
    auto sent = m_http->send(request);
    if (!sent) return Error{failure_text(sent.error(), "the update manifest")};
    auto& response = *sent;
    // Tested before the general range, because 204 lies within 200 to 299 but has no manifest to
    // read.
    if (response.status == 204) return std::optional<UpdateInfo>();
    if (response.status < 200 || response.status > 299)
        return Error{"the update server answered with status " + std::to_string(response.status)};

    auto manifest = TRY(read_manifest(response.body));
    // Versions that differ only in build metadata compare equal, so they are not offered.
    if (compare_semver(manifest.version, *current) <= 0 || !manifest.package)
        return std::optional<UpdateInfo>();

    // These are references into the manifest, so moving url below empties the manifest's copy.
    auto& [url, signature_base64] = *manifest.package;
    TRY(check_address(url, m_config.allow_loopback_http, "update package"));
    auto signature = base64_decode(signature_base64);
    if (!signature) return Error{"the update manifest's signature is not Base64 text"};

    auto handle = std::make_shared<Handle>();
    // The normalised text, without a "v". download compares the signed comment with exactly this
    // string, so a manifest saying "v0.2.0" needs a comment naming 0.2.0.
    handle->version = to_string(manifest.version);
    handle->url = std::move(url);
    handle->signature.assign(signature->begin(), signature->end());

    UpdateInfo info;
    info.version = handle->version;
    info.current_version = m_config.current_version;
    info.date = std::move(manifest.date);
    info.body = std::move(manifest.notes);
    {
        // Filed last, so a check that fails leaves no handle behind. Numbers start at 1 and are
        // not reused after a close.
        auto handles = m_handles.lock();
        info.rid = handles->next++;
        handles->entries.emplace(info.rid, std::move(handle));
    }
    return std::optional<UpdateInfo>(std::move(info));
}

Result<void> Updater::download(Rid rid, const UpdateEvents& on_event)
{
    std::shared_ptr<Handle> handle;
    {
        auto handles = m_handles.lock();
        auto found = handles->entries.find(rid);
        if (found == handles->entries.end()) return Error{"there is no such update"};
        handle = found->second;
        // Test and change happen under one lock, so of two simultaneous downloads only one goes
        // on. A Ready or Installed handle may be downloaded again.
        if (handle->state == State::Downloading || handle->state == State::Installing)
            return Error{"this update is busy with another download or install"};
        handle->state = State::Downloading;
        // Releases an earlier package now, so that it does not sit in memory beside the new one.
        handle->package.clear();
        handle->package.shrink_to_fit();
    }

    // The bytes stay local until verified, so install cannot reach an unfinished or unverified
    // package.
    std::string package;
    std::optional<long> status;
    std::size_t pending = 0;
    auto last_progress = SteadyClock::now();
    // Sends the bytes gathered since the last event as one length. Nothing gathered means no
    // event.
    auto flush_progress = [&] {
        if (pending == 0) return;
        on_event(Json{{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
        pending = 0;
        last_progress = SteadyClock::now();
    };

    HttpRequest request;
    request.url = handle->url;
    request.idle_timeout_ms = m_config.idle_timeout_ms;
    request.max_body_bytes = m_config.max_package_bytes;
    request.follow_redirects = true;
    // Points into the handle, which the local shared pointer keeps alive even if close drops the
    // map entry during the transfer.
    request.cancel = &handle->cancel;
    request.on_head = [&](long head_status, const auto& headers) {
        status = head_status;
        if (head_status < 200 || head_status > 299) return;
        // The announced length only sizes the buffer and informs the page; an unknown one is sent
        // as null. The size limit is max_body_bytes.
        auto length = content_length(headers);
        if (length) package.reserve(*length);
        on_event(Json{{"event", "Started"},
                      {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
    };
    request.on_data = [&](std::string_view chunk) {
        // Refuses the body of an error answer, so an error page never gets into the package or the
        // progress count.
        if (!status || *status < 200 || *status > 299) return false;
        package.append(chunk);
        pending += chunk.size();
        if (SteadyClock::now() - last_progress >= PROGRESS_INTERVAL) flush_progress();
        return true;
    };

    // Each failure from here to the verification goes through this, because a handle left in
    // Downloading would refuse any later attempt.
    auto fail = [&](std::string message) -> Result<void> {
        forget(rid, handle);
        return Error{std::move(message)};
    };

    if (auto bad = check_address(handle->url, m_config.allow_loopback_http, "update package");
        !bad) {
        return fail(bad.error().message);
    }
    auto sent = m_http->send(request);
    // Looked at before the send result: on_data refuses the body of such an answer, and the status
    // explains the failure better than the broken transfer.
    if (status && (*status < 200 || *status > 299))
        return fail("the update server answered the package request with status " +
                    std::to_string(*status));
    if (!sent) return fail(failure_text(sent.error(), "the update package"));
    // Sends what arrived after the last timed event, so the lengths add up to the full size.
    flush_progress();

    if (!m_key) return fail(m_key.error().message);
    auto comment = verify_minisign(*m_key, handle->signature, package);
    if (!comment) return fail(comment.error().message);
    // The manifest is not signed: without this, an older signed package could be offered
    // under a newer version number.
    if (*comment != release_comment(handle->version))
        return fail("the update's signature does not name version " + handle->version + " for " +
                    std::string(PLATFORM_KEY));

    {
        auto handles = m_handles.lock();
        auto found = handles->entries.find(rid);
        // close may have removed the handle after the last byte arrived, too late for the cancel
        // flag to stop the transfer. The package is then dropped with this call.
        if (found == handles->entries.end() || found->second != handle)
            return Error{"the update was closed during its download"};
        handle->package = std::move(package);
        handle->state = State::Ready;
        // Drops other handles that hold a package. Those in Found hold none, and those in
        // Downloading or Installing belong to a running call, so they stay.
        for (auto other = handles->entries.begin(); other != handles->entries.end();) {
            if (other->second != handle && other->second->state == State::Ready)
                other = handles->entries.erase(other);
            else
                ++other;
        }
    }
    // Sent after the lock is released, so the callback does not run under it.
    on_event(Json{{"event", "Finished"}});
    return {};
}

Result<void> Updater::install(Rid rid)
{
    if (m_setup_error) return Error{*m_setup_error};
    std::shared_ptr<Handle> handle;
    std::string package;
    {
        auto handles = m_handles.lock();
        auto found = handles->entries.find(rid);
        if (found == handles->entries.end()) return Error{"there is no such update"};
        handle = found->second;
        // This is what guarantees that only verified bytes are installed, since download alone
        // moves a fresh package to Ready. It also refuses a second install once the first has
        // succeeded.
        if (handle->state != State::Ready)
            return Error{"this update has no verified download to install"};
        // Marks the handle busy and takes the package out, so the write below can run without the
        // lock. close does not stop it: this call owns both the handle and the bytes, and install
        // never looks at cancel.
        handle->state = State::Installing;
        package = std::move(handle->package);
    }

    auto installed = install_executable(m_config.executable, package);
    auto handles = m_handles.lock();
    if (installed) {
        handle->state = State::Installed;
        return {};
    }
    // Puts back the bytes taken above before the state says Ready, so another try needs no new
    // download.
    handle->package = std::move(package);
    handle->state = State::Ready;
    return installed;
}

bool Updater::close(Rid rid)
{
    std::shared_ptr<Handle> handle;
    {
        auto handles = m_handles.lock();
        auto found = handles->entries.find(rid);
        if (found == handles->entries.end()) return false;
        // Takes over the map's reference so that erasing the entry does not destroy the handle
        // under the lock.
        handle = std::move(found->second);
        handles->entries.erase(found);
    }
    // Set after the entry is gone, so a download that misses the flag still finds no entry when it
    // tries to store its package.
    handle->cancel = true;
    return true; // the bytes go with the last reference, outside the lock
}

std::size_t Updater::open_handles()
{
    // Counts handles in every state, including those being downloaded or installed.
    return m_handles.lock()->entries.size();
}

void Updater::forget(Rid rid, const std::shared_ptr<Handle>& handle)
{
    auto handles = m_handles.lock();
    auto found = handles->entries.find(rid);
    // The entry may already be gone through close, which is not an error here. Comparing the
    // pointer makes sure that only the caller's own handle is removed.
    if (found != handles->entries.end() && found->second == handle) handles->entries.erase(found);
}

} // namespace nivora::platform::updater
