#pragma once

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/http.hpp"
#include "platform/updater/manifest.hpp"
#include "platform/updater/minisign.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace nivora::platform::updater {

struct UpdaterConfig {
    std::string endpoint;             // the one manifest address, https
    std::string pubkey;               // Base64 of a minisign public-key file (152 characters)
    std::string current_version;      // the running version, a semantic version
    bool allow_loopback_http = false; // test builds: also http://127.0.0.1[:port]/...
    long check_timeout_ms = 30000;    // the whole manifest request
    long idle_timeout_ms = 60000;     // a download that receives nothing this long fails
    // 0: four times the executable's size, and at least DEFAULT_MIN_PACKAGE_BYTES.
    std::size_t max_package_bytes = 0;
    // What install replaces; empty: the running executable, resolved when the Updater is made.
    std::filesystem::path executable;
};

constexpr std::size_t DEFAULT_MIN_PACKAGE_BYTES = std::size_t{64} * 1024 * 1024;

// check()'s error in a build made without a manifest address: nothing to ask, and nothing the
// learner's internet could mend. The page shows this text as it is.
constexpr std::string_view NO_ENDPOINT =
    "Esta versão do Nivora foi compilada sem um endereço de atualizações, então não procura "
    "versões novas.";

// The build's settings: the endpoint and key of the release (cache variables
// NIVORA_UPDATE_ENDPOINT and NIVORA_UPDATE_PUBKEY). A build made with NIVORA_UPDATE_TEST_BUILD
// also accepts http on 127.0.0.1 and takes the environment variables NIVORA_UPDATE_ENDPOINT
// and NIVORA_UPDATE_PUBKEY over the built-in ones.
UpdaterConfig release_config(std::string current_version);

// False when the build leaves self-update out (NIVORA_SELF_UPDATE=OFF, for installs that a
// package manager owns): then check() always answers no update.
bool self_update_built();

// A newer version found by check(), under a handle.
struct UpdateInfo {
    std::uint32_t rid = 0;
    std::string version; // without a leading "v"
    std::string current_version;
    std::string date; // the manifest's pub_date
    std::string body; // the manifest's notes
};

// {"rid","version","currentVersion","date","body"}, the check's answer to the page.
Json to_json(const UpdateInfo& info);

// Receives a download's events: {"event":"Started","data":{"contentLength":N|null}}, then
// {"event":"Progress","data":{"chunkLength":n}} about ten times a second at most (the lengths
// add up to the package's size), then {"event":"Finished"} once the package is verified.
using UpdateEvents = std::function<void(const Json& event)>;

// Finds, downloads, verifies and installs updates of the running executable. The manifest is
// {"version","notes","pub_date","platforms":{"linux-x86_64":{"url","signature"}}}, where
// "signature" is the Base64 of the package's .minisig file, whose trusted comment must read
// "nivora <version> linux-x86_64".
//
// Every function may be called from any thread; check, download and install block until their
// work ends, so the caller runs them off the main loop. The network waits hold no lock. The
// Updater must outlive every call into it (the shell keeps one for the whole run).
class Updater {
public:
    using Rid = std::uint32_t;

    Updater(std::shared_ptr<HttpClient> http, UpdaterConfig config);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Fetches the manifest (within timeout_ms, else the configured limit). No update when the
    // server answers 204, the version is not above the running one, or the manifest has no
    // entry for this platform; a newer version gets a handle. Any other status, a manifest
    // that is not JSON or lacks a field, a bad address or a time-out is an error.
    Result<std::optional<UpdateInfo>> check(std::optional<long> timeout_ms = std::nullopt);

    // Downloads the handle's package into memory (idle limit, size cap) and verifies it. On any
    // failure the handle is closed and its bytes freed, and no "Finished" is sent. Success
    // closes every other handle that holds a package, so at most one is kept in memory.
    Result<void> download(Rid rid, const UpdateEvents& on_event);

    // Replaces the executable with the handle's verified package. On failure the executable is
    // untouched and the package stays, so install may be tried again.
    Result<void> install(Rid rid);

    // Frees a handle; a download running on it ends with an error. False for an unknown rid.
    bool close(Rid rid);

    std::size_t open_handles();
    const std::filesystem::path& executable() const { return m_config.executable; }

private:
    struct Handle;

    void forget(Rid rid, const std::shared_ptr<Handle>& handle);

    std::shared_ptr<HttpClient> m_http;
    UpdaterConfig m_config;
    Result<MinisignKey> m_key;
    std::optional<std::string> m_setup_error; // the executable could not be found

    struct Handles {
        Rid next = 1;
        std::map<Rid, std::shared_ptr<Handle>> entries;
    };
    Guarded<Handles> m_handles;
};

} // namespace nivora::platform::updater
