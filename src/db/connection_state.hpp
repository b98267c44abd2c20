#pragma once

// The state behind a Connection, shared with the statements it lends out. Private to src/db.

#include "base/result.hpp"
#include "base/unique.hpp"

#include <sqlite3.h>

#include <cassert>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nivora::db {
namespace detail {

using DbPtr = Unique<sqlite3, sqlite3_close_v2>;
using StatementPtr = Unique<sqlite3_stmt, sqlite3_finalize>;

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept
    {
        return std::hash<std::string_view>{}(text);
    }
};

// The connection and its idle prepared statements. A statement in use is taken out of the
// cache, so the same SQL used twice at once gets a second statement.
struct ConnectionState {
    // Enough for every statement the areas run; the least recently used goes beyond this.
    static constexpr std::size_t MAX_CACHED_STATEMENTS = 128;

    struct Cached {
        StatementPtr statement;
        std::uint64_t last_use = 0;
    };

    std::unordered_map<std::string, Cached, StringHash, std::equal_to<>> cache;
    std::uint64_t use_counter = 0;
    std::size_t borrowed = 0;
    std::function<void(int)> on_commit; // Connection::set_commit_hook
    std::function<bool()> should_stop;  // Connection::set_stop_check
    // Declared last: the cached statements are finalized before the connection is closed.
    DbPtr db;

    explicit ConnectionState(DbPtr handle) : db(std::move(handle)) {}

    ~ConnectionState()
    {
        assert(borrowed == 0 && "a statement outlived its connection");
        cache.clear();
    }

    Error error() const { return Error{sqlite3_errmsg(db.get())}; }

    sqlite3_stmt* take(std::string_view sql)
    {
        auto found = cache.find(sql);
        if (found == cache.end()) return nullptr;
        sqlite3_stmt* statement = found->second.statement.release();
        cache.erase(found);
        return statement;
    }

    void give_back(std::string sql, sqlite3_stmt* raw) noexcept
    {
        StatementPtr statement(raw);
        --borrowed;
        try {
            if (cache.find(sql) != cache.end()) return; // a twin came back first
            if (cache.size() >= MAX_CACHED_STATEMENTS) evict_oldest();
            cache.emplace(std::move(sql), Cached{std::move(statement), ++use_counter});
        } catch (...) {
            // Out of memory: the statement is finalized instead of cached.
        }
    }

    void evict_oldest()
    {
        auto oldest = cache.begin();
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->second.last_use < oldest->second.last_use) oldest = it;
        }
        if (oldest != cache.end()) cache.erase(oldest);
    }
};

} // namespace detail

} // namespace nivora::db
