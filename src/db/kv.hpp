#pragma once

#include "base/result.hpp"
#include "db/connection.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nivora::db {

// Keys of the kv table in use.
inline constexpr std::string_view KV_SETTINGS = "settings";
inline constexpr std::string_view KV_USAGE_CACHE_SINCE = "usage.cache_since";
inline constexpr std::string_view KV_MIGRATED_NODE_SESSIONS = "migrated.node_sessions";
inline constexpr std::string_view KV_MIGRATED_MSG_FTS = "migrated.msg_fts";
inline constexpr std::string_view KV_MIGRATED_MSG_FTS_KEYED = "migrated.msg_fts_keyed";
inline constexpr std::string_view KV_MIGRATED_REVIEWS = "migrated.reviews";
inline constexpr std::string_view KV_MIGRATED_INDEXES = "migrated.indexes";
inline constexpr std::string_view KV_MIGRATED_ACTIVITY_INDEX = "migrated.activity_index";
inline constexpr std::string_view KV_MIGRATED_TRASH_INDEX = "migrated.trash_index";
inline constexpr std::string_view KV_ACCOUNT_TOKEN = "account.token"; // stored protected
inline constexpr std::string_view KV_ACCOUNT_EMAIL = "account.email";

// The stored text, or none when the key has no row. A value that is not text is an error.
Result<std::optional<std::string>> kv_get(Connection& connection, std::string_view key);

// Afterwards the key has exactly one row, holding `value`.
Result<void> kv_set(Connection& connection, std::string_view key, std::string_view value);

} // namespace nivora::db
