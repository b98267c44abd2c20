#pragma once

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "db/shared_connection.hpp"
#include "db/transaction.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace nivora::platform {
class HttpClient;
}

namespace nivora::lib {

// The one shared application state, built by the set-up step and kept until the process ends.
struct AppState {
    db::SharedConnection db;
    std::shared_ptr<platform::HttpClient> http;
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

// The read-only connection (SharedConnection::read_lock): for commands that write nothing, so a
// long read never holds up the commands that write.
inline auto db_read_lock(AppState& app)
{
    return app.db.read_lock();
}

// Runs `read` on a read-only connection inside one read transaction, so its several statements
// see one committed state, as they would under the writer's lock.
template <class Read>
auto read_committed(AppState& app, Read read) -> decltype(read(std::declval<db::Connection&>()))
{
    auto db = TRY(db_read_lock(app));
    auto snapshot = TRY(db::Transaction::begin(*db));
    auto answer = TRY(read(*db));
    TRY(snapshot.commit());
    return answer;
}

} // namespace nivora::lib
