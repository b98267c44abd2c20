// The joined command table against the one list of names in config/commands.json.

#include "app/command_table.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <string>

namespace nivora::app {
namespace {

// Names of the list whose areas have not landed yet. Shrinks to nothing as they do.
const std::set<std::string> NOT_BUILT_YET = {};

std::set<std::string> listed_names()
{
    std::ifstream file(NIVORA_COMMANDS_JSON);
    std::set<std::string> names;
    for (const auto& name : nlohmann::json::parse(file))
        names.insert(name.get<std::string>());
    return names;
}

TEST(CommandTable, HoldsEachListedNameOnceAndNothingElse)
{
    const auto listed = listed_names();
    std::set<std::string> seen;
    Areas areas;
    for (const auto& command : command_table(areas)) {
        const std::string name(command.name);
        EXPECT_TRUE(seen.insert(name).second) << name << " appears twice in the table";
        EXPECT_TRUE(listed.count(name)) << name << " is not in config/commands.json";
        EXPECT_FALSE(NOT_BUILT_YET.count(name)) << name << " is built: take it off NOT_BUILT_YET";
        EXPECT_NE(command.handler, nullptr) << name;
    }
    for (const auto& name : listed) {
        if (!seen.count(name)) {
            EXPECT_TRUE(NOT_BUILT_YET.count(name)) << name << " is listed but has no handler";
        }
    }
    for (const auto& name : NOT_BUILT_YET)
        EXPECT_TRUE(listed.count(name)) << name << " is not a listed command";
}

} // namespace
} // namespace nivora::app
