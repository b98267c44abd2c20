/*
 * Gives the session tests direct access to the SQLite file that the app or host works on, to plant
 * rows and read results without going through a command. Each statement passes through must, which
 * throws std::runtime_error with the database's message, so a bad planting ends the test there.
 * The probe creates no tables, so the file must already have its schema. Foreign keys are on, so
 * plant a session before the messages or nodes that name it.
 */
#pragma once

#include "db/connection.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace nivora::sessions::test {

// A second connection to the data folder's database, for planting rows and reading results.
class Probe {
public:
    explicit Probe(const std::filesystem::path& db_path)
        : m_connection(must(db::Connection::open(db_path)))
    {
        // SQLite keeps this setting per connection, so what the app's own connection does has no
        // effect here.
        must(m_connection.exec("PRAGMA foreign_keys = ON"));
    }

    void exec(const std::string& sql) { must(m_connection.exec(sql)); }

    template <class... Columns, class... Params>
    auto all(const std::string& sql, const Params&... params)
    {
        return must(m_connection.query_all<Columns...>(sql, params...));
    }
    // Serves for any query that yields one integer, not just COUNT(*): tests also read updated_at
    // through it.
    template <class... Params> std::int64_t count(const std::string& sql, const Params&... params)
    {
        return must(m_connection.query_one<std::int64_t>(sql, params...));
    }
    template <class T, class... Params>
    std::optional<T> one(const std::string& sql, const Params&... params)
    {
        return must(m_connection.query_optional<T>(sql, params...));
    }

    // A session planted as the program stores it.
    void session(const std::string& id, const std::string& title, std::int64_t updated_at,
                 const std::string& goal = "meta",
                 std::optional<std::int64_t> deleted_at = std::nullopt)
    {
        must(m_connection.execute("INSERT INTO sessions(id, title, goal, mode, phase, plan, "
                                  "created_at, updated_at, deleted_at) VALUES (?1, ?2, ?3, "
                                  "'teach', 'probe', NULL, 1, ?4, ?5)",
                                  id, title, goal, updated_at, deleted_at));
    }
    // Fills both the message and its search row, which holds the bare text while the body holds
    // {"text": ...}. The session's updated_at is not touched.
    void message(const std::string& id, const std::string& session_id, const std::string& text)
    {
        must(m_connection.execute("INSERT INTO messages(id, session_id, role, body, created_at) "
                                  "VALUES (?1, ?2, 'user', ?3, 1)",
                                  id, session_id, to_json_text(Json{{"text", text}})));
        must(m_connection.execute("INSERT INTO msg_fts(text, msg_id) VALUES (?1, ?2)", text, id));
    }
    // Writes the node and its link to the session. No review row is added.
    void node(const std::string& id, const std::string& label, const std::string& statement,
              std::int64_t created_at, const std::string& session_id)
    {
        must(m_connection.execute("INSERT INTO nodes(id, label, statement, session_id, "
                                  "created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                                  id, label, statement, session_id, created_at));
        must(m_connection.execute("INSERT INTO node_sessions(node_id, session_id) VALUES (?1, ?2)",
                                  id, session_id));
    }

private:
    // Takes the result by value and moves the content out, which lets the constructor pass a
    // freshly opened connection straight into m_connection.
    template <class T> static T must(Result<T> result)
    {
        if (!result) throw std::runtime_error(result.error().message);
        return std::move(result).value();
    }
    // A plain function is preferred over the template for Result<void>, so statements without a
    // value come here.
    static void must(Result<void> result)
    {
        if (!result) throw std::runtime_error(result.error().message);
    }

    db::Connection m_connection;
};

} // namespace nivora::sessions::test
