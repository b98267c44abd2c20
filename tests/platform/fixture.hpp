#pragma once

#include "support/test_util.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace nivora::platform::testing {

using test::ScopedEnv;
using test::TempDir;
using test::wait_until;

} // namespace nivora::platform::testing
