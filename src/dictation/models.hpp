#pragma once

#include "base/channel.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nivora::platform {
class HttpClient;
}

namespace nivora::dictation {

struct ModelFile {
    std::string_view id;
    std::string_view file_name;
    std::uint64_t bytes;
};

constexpr std::array<ModelFile, 3> MODEL_FILES = {{
    {"base", "ggml-base-q5_1.bin", 59707625},
    {"small", "ggml-small-q5_1.bin", 190085487},
    {"turbo", "ggml-large-v3-turbo-q5_0.bin", 574041195},
}};

constexpr std::string_view BASE_MODEL_ID = "base";

// The row of `id`, or "modelo de voz desconhecido: " + id.
Result<const ModelFile*> model_file(std::string_view id);
Result<std::filesystem::path> model_path(const std::filesystem::path& whisper_dir,
                                         std::string_view id);
bool is_installed(const std::filesystem::path& path);

// The repository's base address (scheme, host, publisher path, trailing slash): the built-in
// https one, or NIVORA_MODEL_BASE in a test build, where plain http to 127.0.0.1 is allowed
// as well. Looked up at each call.
Result<std::string> model_base();
std::string download_url(std::string_view base, const ModelFile& row);

// Progress is sent when the total has passed the last reported one by more than this.
constexpr std::uint64_t PROGRESS_STEP = 1048575;
bool should_report(std::uint64_t total, std::uint64_t last_reported);

constexpr long DOWNLOAD_IDLE_LIMIT_MS = 60000; // a connection that sends nothing this long stalled

// One running download of a model, joined by every call for the same id.
struct DownloadEntry {
    std::string id;
    std::shared_future<Result<void>> outcome;
    Guarded<std::vector<std::shared_ptr<Channel>>> listeners;
};

struct Downloads {
    Guarded<std::vector<std::shared_ptr<DownloadEntry>>> registry;
    long idle_limit_ms = DOWNLOAD_IDLE_LIMIT_MS;
};

// Downloads one model into `whisper_dir`: streamed into the ".part" file, synced, checked
// (size, magic, layout) and renamed into place. Blocks; progress goes to the entry's listeners.
Result<void> fetch_model(const std::filesystem::path& whisper_dir, platform::HttpClient& http,
                         const ModelFile& row, DownloadEntry& entry, long idle_limit_ms);

// Removes the voice models' part files in `whisper_dir` that no download is writing: what a
// crash or a kill during a download left (up to a model's size). A download holds a lock on
// its part file while it writes, also against another running copy of the program.
void remove_orphan_parts(const std::filesystem::path& whisper_dir);

// dictation_download's work: starts the model's download, or joins the one running, and waits
// for its outcome. Blocks.
Result<void> download_model(Downloads& downloads, const std::filesystem::path& whisper_dir,
                            platform::HttpClient& http, const ModelFile& row,
                            std::shared_ptr<Channel> progress);

} // namespace nivora::dictation
