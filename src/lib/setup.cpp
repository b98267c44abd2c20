#include "lib/setup.hpp"

#include "db/migrations.hpp"
#include "db/schema.hpp"
#include "platform/clock.hpp"
#include "platform/http.hpp"
#include "platform/paths.hpp"
#include "platform/protect.hpp"

#include <filesystem>
#include <system_error>

namespace nivora::lib {

Result<std::unique_ptr<AppState>> app_setup()
{
    auto data_dir = TRY(platform::data_dir());
    TRY_VOID(platform::create_private_dir(data_dir));

    auto connection = TRY(db::Connection::open(data_dir / "nivora.db"));
    TRY_VOID(db::apply_schema(connection));
    TRY_VOID(db::run_migrations(connection, platform::now_ms()));

    const auto docs_dir = data_dir / "docs";
    std::error_code ec;
    std::filesystem::create_directories(docs_dir, ec);
    if (ec) return Error{ec.message()};

    auto http = TRY(platform::HttpClient::create());
    // Fetch the secret key now, on the main thread: a keyring call may block or prompt, and must
    // never happen under the database lock. A failure here resurfaces where a secret is used.
    (void)platform::protect_key_ready();
    return std::make_unique<AppState>(db::SharedConnection(std::move(connection)), std::move(http),
                                      docs_dir, data_dir / "whisper");
}

} // namespace nivora::lib
