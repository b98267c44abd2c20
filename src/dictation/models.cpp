/*
 * Finds, downloads and installs the speech models listed in MODEL_FILES. A download call either
 * leads, running fetch_model on its own thread, or joins the entry already in the registry and
 * waits for the same outcome. The body streams into a locked part file, which takes the model's
 * name only after its size and layout have passed. The registry's lock is held while an entry is
 * looked up, added or erased, but not during the transfer, so other calls can join meanwhile.
 */
#include "dictation/models.hpp"

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "dictation/model_check.hpp"
#include "platform/fs.hpp"
#include "platform/http.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef NIVORA_MODEL_BASE_URL
#error "NIVORA_MODEL_BASE_URL must name the model repository's base address"
#endif
#ifndef NIVORA_DICTATION_TEST_BUILD
#define NIVORA_DICTATION_TEST_BUILD 0
#endif

namespace nivora::dictation {
namespace {

constexpr std::string_view ROUTE = "whisper.cpp/resolve/main/";
constexpr std::string_view INCOMPLETE = "O download veio incompleto. Tente de novo.";
constexpr std::string_view NO_DOWNLOAD = "Não consegui baixar o modelo: ";
constexpr std::string_view STALLED = "O download parou: ";

// An address the download may use: https with a host, or in a test build plain http to
// 127.0.0.1; always ending with the slash before the route.
bool acceptable_base(std::string_view base)
{
    // The test for an empty address must come first, as back() on an empty view is undefined.
    if (base.empty() || base.back() != '/' || has_control_bytes(base)) return false;
    constexpr std::string_view https = "https://";
    if (base.substr(0, https.size()) == https) {
        const auto host_end = base.find('/', https.size());
        return host_end != std::string_view::npos && host_end > https.size();
    }
    constexpr std::string_view loopback = "http://127.0.0.1";
    if (NIVORA_DICTATION_TEST_BUILD && base.substr(0, loopback.size()) == loopback) {
        const std::string_view rest = base.substr(loopback.size());
        // The rest is never empty, since the address ends in a slash and the prefix does not. Its
        // first character must end the host, or a longer host name that merely begins with the
        // loopback address would pass.
        return rest.front() == '/' || rest.front() == ':';
    }
    return false;
}

// The part file while the body streams into it.
class PartFile {
public:
    explicit PartFile(std::filesystem::path path) : m_path(std::move(path)) {}
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Empties whatever an earlier try left, so a download starts from the first byte and does not
    // resume. On failure the reason stays in error().
    bool open()
    {
        m_fd.reset(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!m_fd) m_error = errno;
        // Marks the file as this download's, for remove_orphan_parts; held until closed.
        if (m_fd) ::flock(m_fd.get(), LOCK_EX | LOCK_NB);
        return static_cast<bool>(m_fd);
    }
    bool is_open() const { return static_cast<bool>(m_fd); }
    bool write(std::string_view data)
    {
        // One write may take only part of the data: if 3 of 5 bytes go out, the loop sends the
        // other 2. An interrupted call is repeated.
        while (!data.empty()) {
            const ssize_t written = ::write(m_fd.get(), data.data(), data.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                m_error = errno;
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }
    // Flushed to the disk before it is renamed, so a crash cannot leave a short model in place.
    bool sync_and_close()
    {
        const bool synced = ::fsync(m_fd.get()) == 0;
        // Saved before the descriptor is closed, because closing may change errno.
        if (!synced) m_error = errno;
        m_fd.reset();
        return synced;
    }
    // Works on a file that was never opened here as well, and so also clears an earlier try's
    // part.
    void remove()
    {
        m_fd.reset();
        ::unlink(m_path.c_str());
    }
    int error() const { return m_error; }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    UniqueFd m_fd;
    int m_error = 0;
};

void send_progress(DownloadEntry& entry, std::uint64_t total)
{
    const Json message = total;
    // Held over the whole round, so a joining call cannot grow the list while it is walked.
    auto listeners = entry.listeners.lock();
    for (const auto& channel : *listeners)
        channel->send(message); // a gone page is ignored
}

} // namespace

Result<const ModelFile*> model_file(std::string_view id)
{
    // The pointer goes into the constant table, so it stays valid for the whole run and the caller
    // does not own it.
    for (const auto& row : MODEL_FILES)
        if (row.id == id) return &row;
    return Error{"modelo de voz desconhecido: " + std::string(id)};
}

Result<std::filesystem::path> model_path(const std::filesystem::path& whisper_dir,
                                         std::string_view id)
{
    const ModelFile* row = TRY(model_file(id));
    return whisper_dir / row->file_name;
}

// Looks at the file's presence and kind, not its contents; a missing path or an unreadable
// directory counts as not installed.
bool is_installed(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

Result<std::string> model_base()
{
    std::string base = NIVORA_MODEL_BASE_URL;
    // Replaces the built-in address before the check, so both go through the same rules.
    if (const char* value = std::getenv("NIVORA_MODEL_BASE")) base = value;
    if (!acceptable_base(base))
        return Error{std::string(NO_DOWNLOAD) + "the model repository address " + base +
                     " is not an https address ending in /"};
    return base;
}

std::string download_url(std::string_view base, const ModelFile& row)
{
    // Plain joining works because the base and the route both end in a slash.
    return std::string(base) + std::string(ROUTE) + std::string(row.file_name);
}

bool should_report(std::uint64_t total, std::uint64_t last_reported)
{
    // The first comparison keeps the unsigned subtraction from wrapping. From 0, a total of
    // 1048575 is not reported and 1048576 is.
    return total > last_reported && total - last_reported > PROGRESS_STEP;
}

Result<void> fetch_model(const std::filesystem::path& whisper_dir, platform::HttpClient& http,
                         const ModelFile& row, DownloadEntry& entry, long idle_limit_ms)
{
    const std::string base = TRY(model_base());
    std::error_code ec;
    std::filesystem::create_directories(whisper_dir, ec);
    if (ec) return Error{ec.message()};

    const auto target = whisper_dir / row.file_name;
    PartFile part(whisper_dir / (std::string(row.file_name) + ".part"));
    // Stays empty until the head arrives, which tells a connection that never answered from one
    // that broke off later.
    std::optional<long> head_status;
    bool write_failed = false;
    std::uint64_t total = 0;
    std::uint64_t reported = 0;

    platform::HttpRequest request;
    request.url = download_url(base, row);
    request.follow_redirects = true; // the public repository sends files to its storage host
    request.idle_timeout_ms = idle_limit_ms;
    request.max_body_bytes = row.bytes; // a longer body stops at once
    // The part file is opened only for a success status, so an error answer does not empty one
    // that is already there.
    request.on_head = [&](long status, const auto&) {
        head_status = status;
        if (status >= 200 && status <= 299 && !part.open()) write_failed = true;
    };
    request.on_data = [&](std::string_view chunk) {
        // The body of an error answer is dropped rather than written; the status is reported after
        // the transfer.
        if (!head_status || *head_status < 200 || *head_status > 299) return true;
        if (write_failed || !part.write(chunk)) {
            write_failed = true;
            return false;
        }
        total += chunk.size();
        // The last stretch, if it is no longer than a step, sends no message; the call's outcome
        // marks the end.
        if (should_report(total, reported)) {
            reported = total;
            send_progress(entry, total);
        }
        return true;
    };

    auto response = http.send(request);
    // Tested before the response, or a full disk would be reported as a network failure.
    if (write_failed) return Error{platform::os_error_text(part.error())};
    // A body longer than the model is refused by its declared length before the head is done,
    // or once it streams past it; neither leaves a part file, nor one from an earlier try.
    const bool refused_status = head_status && (*head_status < 200 || *head_status > 299);
    if (!response && response.error().kind == platform::HttpFailure::TooLarge && !refused_status) {
        part.remove();
        return Error{std::string(INCOMPLETE)};
    }
    // Without a head callback the status comes from the response, and a failure means the server
    // was never reached or never answered.
    if (!head_status) {
        if (!response) return Error{std::string(NO_DOWNLOAD) + response.error().message};
        head_status = response->status;
    }
    if (*head_status < 200 || *head_status > 299) {
        return Error{"Não consegui baixar o modelo (HTTP " + std::to_string(*head_status) + ")."};
    }
    // The success head had arrived, so the transfer broke off midway. The part stays on disk until
    // the next try empties it or remove_orphan_parts deletes it.
    if (!response) return Error{std::string(STALLED) + response.error().message};
    // Reached unopened when no head callback ran. The file is then empty, and the size check below
    // refuses it.
    if (!part.is_open() && !part.open()) return Error{platform::os_error_text(part.error())};
    if (!part.sync_and_close()) return Error{platform::os_error_text(part.error())};
    // A body of the wrong size, or one that is not a model's layout, is never installed.
    if (total != row.bytes || check_model_file(part.path())) {
        part.remove();
        return Error{std::string(INCOMPLETE)};
    }
    // Part and target share a directory, so this changes a name and copies no data.
    TRY(platform::rename_path(part.path(), target));
    return {};
}

void remove_orphan_parts(const std::filesystem::path& whisper_dir)
{
    for (const auto& row : MODEL_FILES) {
        const auto part = whisper_dir / (std::string(row.file_name) + ".part");
        struct stat info {};
        // lstat looks at the entry itself, so a link is removed as a link and its target is left
        // alone.
        if (::lstat(part.c_str(), &info) != 0) continue;
        if (S_ISLNK(info.st_mode)) {
            ::unlink(part.c_str());
            continue;
        }
        if (!S_ISREG(info.st_mode)) continue;
        // The entry may have changed since lstat: these flags refuse a link put in its place and
        // keep a pipe from blocking the open.
        const UniqueFd fd(::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // flock belongs to the open file, not the process, so a download in this same process also
        // makes the lock fail and keeps its part. The lock is held until after the unlink.
        if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) ::unlink(part.c_str());
    }
}

Result<void> download_model(Downloads& downloads, const std::filesystem::path& whisper_dir,
                            platform::HttpClient& http, const ModelFile& row,
                            std::shared_ptr<Channel> progress)
{
    std::shared_ptr<DownloadEntry> entry;
    std::promise<Result<void>> outcome;
    bool leads = false;
    {
        // Held from the search to the insertion, so two calls for one model cannot both lead. The
        // listeners' lock is taken inside this one; keep that order.
        auto registry = downloads.registry.lock();
        for (const auto& running : *registry) {
            if (running->id == row.id) {
                entry = running;
                break;
            }
        }
        if (entry) {
            entry->listeners.lock()->push_back(std::move(progress));
        } else {
            entry = std::make_shared<DownloadEntry>();
            entry->id = std::string(row.id);
            // The future is set before the entry is published, so a joiner always finds one to
            // wait on.
            entry->outcome = outcome.get_future().share();
            entry->listeners.lock()->push_back(std::move(progress));
            registry->push_back(entry);
            leads = true;
        }
    }
    // The call that made the entry runs the download on its own thread; joiners wait for it.
    if (leads) {
        Result<void> fetched;
        try {
            fetched = fetch_model(whisper_dir, http, row, *entry, downloads.idle_limit_ms);
        } catch (const std::exception& ex) {
            // An escaping exception would skip the erase below and leave a dead entry for later
            // calls to join.
            fetched = Error{ex.what()};
        }
        outcome.set_value(fetched);
    }
    Result<void> result = entry->outcome.get();
    // Only this call's entry: a newer download of the same model keeps its own.
    auto registry = downloads.registry.lock();
    // Leader and joiners all come here; the first removes the entry and the rest find nothing.
    // Failed downloads go too, so the next call starts afresh.
    std::erase_if(*registry, [&](const auto& running) { return running == entry; });
    return result;
}

} // namespace nivora::dictation
