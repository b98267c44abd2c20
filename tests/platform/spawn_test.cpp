/*
 * Runs the browser launcher against a shell script that takes the place of xdg-open and records
 * what it was given. The fixture writes the script and puts its folder first on PATH; each launch
 * leaves one finished record in the log folder, which launches() reads back. Launches happen in
 * other processes, so the tests poll for records and for ended children instead of expecting them
 * at once.
 */
#include "platform/fixture.hpp"
#include "platform/spawn.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace nivora::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_until;

std::vector<std::string> launches(const std::filesystem::path& folder)
{
    std::vector<std::string> found;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        // The script writes under a .tmp name and renames to .done, so this skips records that are
        // still being written.
        if (item.path().extension() != ".done") continue;
        std::ifstream in(item.path(), std::ios::binary);
        found.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return found;
}

// Children of this process, zombies included, as /proc lists them.
int child_count()
{
    int count = 0;
    const std::string self = std::to_string(::getpid());
    for (const auto& item : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(item.path() / "stat");
        std::string line;
        // Entries of /proc that are not processes have no stat file, and a process may end during
        // the walk; both give no line.
        if (!std::getline(in, line)) continue;
        // The program name stands in parentheses and may itself hold spaces or a ')', so fields
        // are counted from the last one. In "12 (a) b) S 7" the rest is "S 7": state S, parent 7.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state, parent;
        rest >> state >> parent;
        if (parent == self) ++count;
    }
    return count;
}

// A stand-in for xdg-open, first on PATH, that writes its arguments NUL-separated to a file.
class SpawnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(log);
        auto script = bin / "xdg-open";
        // The shell's process id, $$, goes into the file name, so two launches at once do not
        // overwrite each other.
        std::ofstream(script)
            << "#!/bin/sh\n"
            << "out=\"" << log.string() << "/launch-$$\"\n"
            << "for arg in \"$@\"; do printf '%s\\0' \"$arg\"; done > \"$out.tmp\"\n"
            << "mv \"$out.tmp\" \"$out.done\"\n";
        ::chmod(script.c_str(), 0755);
    }

    // Declared first because the members below build on it. Destruction runs in reverse, so PATH
    // is restored before the folder goes.
    TempDir temp;
    std::filesystem::path bin = temp / "bin";
    std::filesystem::path log = temp / "log";
    ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
};

TEST_F(SpawnTest, AddressArrivesAsOneUnchangedArgument)
{
    const std::string url = "https://a b\"c https://d 'e' $HOME `x` ;|&";
    ASSERT_TRUE(open_in_browser(url));
    ASSERT_TRUE(wait_until([&] { return launches(log).size() == 1; }));
    EXPECT_EQ(launches(log)[0], url + '\0');
}

TEST_F(SpawnTest, TwoQuickCallsLaunchTwiceAndLeaveNoZombie)
{
    ASSERT_TRUE(open_in_browser("https://one.example"));
    ASSERT_TRUE(open_in_browser("https://two.example"));
    ASSERT_TRUE(wait_until([&] { return launches(log).size() == 2; }));
    // An ended child stays listed until it is waited for, so reaching zero means both were reaped.
    EXPECT_TRUE(wait_until([] { return child_count() == 0; })) << child_count() << " children left";
}

TEST_F(SpawnTest, MissingProgramGivesTheSystemsText)
{
    // Hides the fixture's PATH for this test only; the folder named does not exist, so no xdg-open
    // can be found.
    ScopedEnv empty_path("PATH", (temp / "nothing-here").string());
    auto opened = open_in_browser("https://x");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "No such file or directory");
}

TEST_F(SpawnTest, AddressThatLooksLikeAnOptionIsRefused)
{
    auto opened = open_in_browser("--help");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "refusing to open an address that starts with \"-\"");
    // A launch that got through would show up beside this one.
    ASSERT_TRUE(open_in_browser("https://after"));
    ASSERT_TRUE(wait_until([&] { return !launches(log).empty(); }));
    EXPECT_EQ(launches(log), std::vector<std::string>{std::string("https://after") + '\0'});
}

} // namespace
} // namespace nivora::platform
