#pragma once

#include "base/json.hpp"
#include "db/connection.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace nivora::docs::test {

// A second connection to the data folder's database, as another reader would open it.
inline db::Connection open_second(const std::filesystem::path& db_path)
{
    auto connection = db::Connection::open(db_path);
    if (!connection) throw std::runtime_error(connection.error().message);
    return std::move(connection).value();
}

inline std::int64_t count_rows(db::Connection& db, const std::string& table)
{
    auto count = db.query_one<std::int64_t>("SELECT count(*) FROM " + table);
    EXPECT_TRUE(count) << count.error().message;
    return count ? *count : -1;
}

// The FTS5 index agrees with the chunks it covers.
inline void expect_index_intact(db::Connection& db)
{
    auto check = db.exec("INSERT INTO doc_fts(doc_fts) VALUES ('integrity-check')");
    EXPECT_TRUE(check) << check.error().message;
}

// `bytes` bytes of one letter, a paragraph of known size.
inline std::string run_of(std::size_t bytes, char letter = 'a')
{
    return std::string(bytes, letter);
}

inline Json doc_input(const std::string& title, const Json& pages,
                      const Json& outline = Json::array())
{
    return Json{{"input",
                 {{"title", title},
                  {"file_name", title + ".pdf"},
                  {"pages", pages},
                  {"outline", outline}}}};
}

} // namespace nivora::docs::test
