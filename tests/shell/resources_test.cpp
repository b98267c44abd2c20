/*
 * Checks that the resource table gives each handle its own id, shares ownership until the id is
 * closed, and leaves other entries alone.
 */
#include "shell/resources.hpp"

#include <gtest/gtest.h>

namespace nivora::shell {
namespace {

TEST(Resources, CloseDropsTheHandleOnce)
{
    ResourceTable table;
    auto update = std::make_shared<int>(5);
    const auto rid = table.add(update);
    const auto other = table.add(std::make_shared<int>(6));
    EXPECT_NE(rid, other);
    EXPECT_EQ(*table.get_as<int>(rid), 5);
    EXPECT_TRUE(table.close(rid));
    EXPECT_EQ(update.use_count(), 1); // the table let go
    EXPECT_EQ(table.get(rid), nullptr);
    // Closing a closed id or an unknown one reports false.
    EXPECT_FALSE(table.close(rid));
    EXPECT_FALSE(table.close(999));
    EXPECT_EQ(*table.get_as<int>(other), 6);
}

} // namespace
} // namespace nivora::shell
