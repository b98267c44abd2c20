#pragma once

#include "base/result.hpp"
#include "lib/app_state.hpp"

#include <memory>

namespace nivora::lib {

// The set-up step: data folder, database with its schema and migrations, `docs`, the HTTP
// client. Runs once on the main thread before any command. The error is the cause as its
// source words it; what earlier steps did stays done, and the connection is closed.
Result<std::unique_ptr<AppState>> app_setup();

} // namespace nivora::lib
