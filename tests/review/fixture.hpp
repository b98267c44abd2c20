/*
 * Base for tests that run commands against the app and look at its database from outside. The
 * constructor pins the platform clock to a shared value that tests may move, and the destructor
 * releases it. Helpers plant and read rows through a separate connection, opened on first use.
 */
#pragma once

#include "db/connection.hpp"
#include "platform/clock.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace nivora::review {

// The real back end with its clock pinned, and a second connection for planting and reading.
class ReviewFixture : public ::testing::Test {
protected:
    static constexpr std::int64_t T0 = 1'700'000'000'000;

    ReviewFixture()
    {
        // The value is set before the clock is installed, so the first pinned reading is T0 and
        // not what an earlier test left behind.
        set_now(T0);
        platform::set_clock([] { return s_now.load(); });
    }
    ~ReviewFixture() override { platform::set_clock(nullptr); }

    static void set_now(std::int64_t now) { s_now = now; }

    db::Connection& db()
    {
        if (!m_db) {
            auto opened = db::Connection::open(app.home().db_path());
            EXPECT_TRUE(opened) << opened.error().message;
            m_db.emplace(std::move(opened).value());
        }
        return *m_db;
    }

    void exec(const std::string& sql)
    {
        auto done = db().exec(sql);
        ASSERT_TRUE(done) << done.error().message << " in " << sql;
    }

    // A failed query is recorded and gives -1, which no COUNT returns.
    std::int64_t count(const std::string& sql)
    {
        auto n = db().query_one<std::int64_t>(sql);
        EXPECT_TRUE(n) << n.error().message;
        return n ? *n : -1;
    }

    void plant_session(const std::string& id, std::int64_t updated_at, bool trashed = false)
    {
        exec("INSERT INTO sessions(id, title, goal, mode, phase, created_at, updated_at, "
             "deleted_at) VALUES ('" +
             id + "', 'T " + id + "', 'G " + id + "', 'study', 'learn', 0, " +
             std::to_string(updated_at) + ", " + (trashed ? "1" : "NULL") + ")");
    }

    test::TestApp app;

private:
    // Static because the clock lambda captures nothing.
    static inline std::atomic<std::int64_t> s_now{0};
    // Declared after app, so it is destroyed first and the connection closes while the app still
    // exists.
    std::optional<db::Connection> m_db;
};

} // namespace nivora::review
