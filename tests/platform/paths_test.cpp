#include "platform/fixture.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nivora::platform {
namespace {

using nivora::test::mode_of;
using nivora::test::read_file;

using testing::ScopedEnv;
using testing::TempDir;

TEST(Paths, XdgFoldersAreUsedOnlyWhenAbsolute)
{
    ScopedEnv home("HOME", "/home/learner");
    struct Case {
        const char* name;
        std::optional<std::string> value;
        const char* data;
        const char* config;
    };
    const Case cases[] = {
        {"absolute", "/x/y", "/x/y", "/x/y"},
        {"relative", "x/y", "/home/learner/.local/share", "/home/learner/.config"},
        {"empty", "", "/home/learner/.local/share", "/home/learner/.config"},
        {"unset", std::nullopt, "/home/learner/.local/share", "/home/learner/.config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv data("XDG_DATA_HOME", c.value);
        ScopedEnv config("XDG_CONFIG_HOME", c.value);
        ASSERT_TRUE(data_home());
        EXPECT_EQ(*data_home(), c.data);
        ASSERT_TRUE(config_home());
        EXPECT_EQ(*config_home(), c.config);
    }
    ScopedEnv data("XDG_DATA_HOME", "/d");
    ScopedEnv config("XDG_CONFIG_HOME", "/c");
    EXPECT_EQ(*data_dir(), "/d/app.nivora.desktop");
    EXPECT_EQ(*config_dir(), "/c/app.nivora.desktop");
}

TEST(Paths, WithoutHomeTheAccountsHomeFolderIsUsed)
{
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(data_home());
    EXPECT_EQ(*data_home(), std::filesystem::path(entry->pw_dir) / ".local/share");
}

TEST(CreatePrivateDir, NewFoldersAndTheirParentsArePrivate)
{
    TempDir temp;
    auto target = temp / "a/b/c";
    ASSERT_TRUE(create_private_dir(target));
    for (const char* folder : {"a", "a/b", "a/b/c"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(mode_of(temp / folder), 0700u);
    }
    EXPECT_TRUE(create_private_dir(target)); // already there
    EXPECT_TRUE(create_private_dir(temp / "a/b/c/"));
}

TEST(CreatePrivateDir, ExistingFolderIsUsedUnchanged)
{
    TempDir temp;
    auto existing = temp / "shared";
    ASSERT_EQ(::mkdir(existing.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(existing.c_str(), 0755), 0);
    ASSERT_TRUE(create_private_dir(existing / "mine"));
    EXPECT_EQ(mode_of(existing), 0755u);
    EXPECT_EQ(mode_of(existing / "mine"), 0700u);
}

TEST(CreatePrivateDir, FileInTheWayGivesTheSystemsTextAndCreatesNothing)
{
    TempDir temp;
    std::ofstream(temp / "file") << "x";
    auto at_path = create_private_dir(temp / "file");
    ASSERT_FALSE(at_path);
    EXPECT_EQ(at_path.error().message, "File exists");

    auto below = create_private_dir(temp / "file/sub/dir");
    ASSERT_FALSE(below);
    EXPECT_EQ(below.error().message, "Not a directory");
    EXPECT_EQ(read_file(temp / "file"), "x");
}

int failing_rename(const char*, const char*)
{
    errno = EBUSY;
    return -1;
}

TEST(WriteFileAtomic, ReplacesTheFileWholeWithTheGivenMode)
{
    TempDir temp;
    auto path = temp / "state.json";
    ASSERT_TRUE(write_file_atomic(path, "first", 0600));
    ASSERT_TRUE(write_file_atomic(path, "second", 0600));
    EXPECT_EQ(read_file(path), "second");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 1);
}

TEST(WriteFileAtomic, FailedRenameLeavesTheOldFileAndNoLeftovers)
{
    TempDir temp;
    auto path = temp / "state.json";
    ASSERT_TRUE(write_file_atomic(path, "old", 0644));
    set_rename_function(failing_rename);
    auto written = write_file_atomic(path, "new", 0644);
    set_rename_function(nullptr);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "Device or resource busy");
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 1);
}

} // namespace
} // namespace nivora::platform
