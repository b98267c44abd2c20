#pragma once

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "db/connection.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace nivora::platform {
class HttpClient;
}

namespace nivora::lib {

// A running model stream; the streaming area keeps its own state behind `state`.
struct StreamTask {
    std::atomic<bool> cancelled{false};
    std::shared_ptr<void> state;
};

// The one shared application state, built by the set-up step and kept until the process ends.
struct AppState {
    db::SharedConnection db;
    std::shared_ptr<platform::HttpClient> http;
    Guarded<std::unordered_map<std::string, std::shared_ptr<StreamTask>>> stream_map;
    std::filesystem::path docs_dir;
    std::filesystem::path whisper_dir;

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
