#include "lib/setup.hpp"

#include "db/migrations.hpp"
#include "db/schema.hpp"
#include "platform/clock.hpp"
#include "platform/fs.hpp"
#include "platform/http.hpp"
#include "platform/paths.hpp"
#include "platform/protect.hpp"

#include <filesystem>

namespace nivora::lib {
namespace {

constexpr unsigned PRIVATE_DIR_MODE = 0700;
constexpr unsigned PRIVATE_FILE_MODE = 0600;

} // namespace

Result<std::unique_ptr<AppState>> app_setup()
{
    auto data_dir = TRY(platform::data_dir());
    TRY(platform::create_private_dir(data_dir));
    // Folders made by an earlier version, by hand or under a loose umask are brought to what a
    // new one gets: the data and the key are this user's alone.
    TRY(platform::restrict_to_owner(data_dir, PRIVATE_DIR_MODE));
    auto config_dir = TRY(platform::config_dir());
    TRY(platform::restrict_to_owner(config_dir, PRIVATE_DIR_MODE));
    TRY(platform::restrict_to_owner(TRY(platform::key_file_path()), PRIVATE_FILE_MODE));

    // SQLite gives the -wal and -shm files the mode of the database file. A failure to create it
    // here comes back as SQLite's own error when it opens the file.
    const auto db_path = data_dir / "nivora.db";
    (void)platform::create_private_file(db_path, PRIVATE_FILE_MODE);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        TRY(platform::restrict_to_owner(db_path.string() + suffix, PRIVATE_FILE_MODE));
    }

    auto connection = TRY(db::Connection::open(db_path));
    TRY(db::apply_schema(connection));
    TRY(db::run_migrations(connection, platform::now_ms()));

    const auto docs_dir = data_dir / "docs";
    TRY(platform::create_private_dir(docs_dir));
    TRY(platform::restrict_to_owner(docs_dir, PRIVATE_DIR_MODE));
    // A PDF write cut off by a crash leaves its temporary; PDFs run to hundreds of megabytes.
    platform::remove_abandoned_temporaries(docs_dir);

    auto http = TRY(platform::HttpClient::create());
    // Fetch the secret key now, on the main thread: a keyring call may block or prompt, and must
    // never happen under the database lock. A failure here resurfaces where a secret is used.
    (void)platform::protect_key_ready();
    return std::make_unique<AppState>(db::SharedConnection(std::move(connection)), std::move(http),
                                      docs_dir, data_dir / "whisper");
}

} // namespace nivora::lib
