#pragma once

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "db/shared_connection.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nivora::platform {
class HttpClient;
}

namespace nivora::lib {

// The current recording. Its threads are owned by the dictation area; releasing the session
// raises both flags and lets the threads finish on their own.
struct DictationSession {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread capture;
    std::thread transcription;
    std::shared_ptr<void> state;

    DictationSession() = default;
    DictationSession(DictationSession&&) = default;
    DictationSession& operator=(DictationSession&&) = delete;
    ~DictationSession()
    {
        if (transcription.joinable()) {
            stop->store(true);
            cancel->store(true);
        }
        // A joinable std::thread that is destroyed would end the process.
        if (capture.joinable()) capture.detach();
        if (transcription.joinable()) transcription.detach();
    }
};

// Loaded speech models, oldest first. Each context is freed by its own deleter when its last
// user lets go of it.
struct ModelCache {
    std::vector<std::pair<std::filesystem::path, std::shared_ptr<void>>> contexts;
    std::uint64_t generation = 0;
};

// The one shared application state, built by the set-up step and kept until the process ends.
struct AppState {
    db::SharedConnection db;
    std::shared_ptr<platform::HttpClient> http;
    std::filesystem::path docs_dir;
    std::filesystem::path whisper_dir;
    Guarded<std::unique_ptr<DictationSession>> recording;
    std::shared_ptr<Guarded<ModelCache>> model_cache = std::make_shared<Guarded<ModelCache>>();

    AppState(db::SharedConnection connection, std::shared_ptr<platform::HttpClient> client,
             std::filesystem::path docs, std::filesystem::path whisper)
        : db(std::move(connection)), http(std::move(client)), docs_dir(std::move(docs)),
          whisper_dir(std::move(whisper))
    {
    }
};

// The database connection, held for the length of the guard; "database lock poisoned" after
// a holder failed mid-work.
inline auto db_lock(AppState& app)
{
    return app.db.lock();
}

} // namespace nivora::lib
