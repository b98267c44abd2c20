/*
 * Tests the `open_url` command from its argument checks to the process it starts. `FakeOpener`
 * puts a script named `xdg-open` first on PATH; each launch leaves one file, which `recorded()`
 * reads back as a list of arguments. The launch is a separate process that may finish after the
 * command has answered, so the tests wait for its record before comparing. The last test does
 * without the script and has no opener to find.
 */
#include "lib/link_commands.hpp"
#include "support/test_app.hpp"
#include "support/test_util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nivora::lib {
namespace {

namespace fs = std::filesystem;
using test::wait_until;

// Children of this process that have ended but were never waited for.
int zombie_children()
{
    int zombies = 0;
    const std::string parent = std::to_string(getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        auto close = stat.rfind(')');
        // A process can end between the listing and the read, which leaves the text empty, so it
        // is skipped.
        if (close == std::string::npos) continue;
        // The command name stands in parentheses and may hold spaces or a ")" itself, hence the
        // search for the last one. In "12 (a) b) Z 7" the text from two past it is "Z 7", the
        // state and the parent's id.
        std::istringstream rest(stat.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (state == "Z" && ppid == parent) ++zombies;
    }
    return zombies;
}

// A stand-in for the desktop's opener, first on PATH, that records each launch's argv.
class FakeOpener : public ::testing::Test {
protected:
    void SetUp() override
    {
        bin = app.home().root() / "bin";
        launches = app.home().root() / "launches";
        fs::create_directories(bin);
        fs::create_directories(launches);
        std::ofstream script(bin / "xdg-open");
        // The shell's process id names the file, so launches running together don't share one. The
        // count comes first, then each argument ended by a NUL, which keeps spaces and line feeds
        // inside an argument intact. The rename comes last, so a record without `.tmp` is
        // complete.
        script << "#!/bin/sh\n"
               << "out=\"" << launches.string() << "/$$\"\n"
               << "{ printf '%s\\n' \"$#\"; printf '%s\\0' \"$@\"; } > \"$out.tmp\"\n"
               << "mv \"$out.tmp\" \"$out\"\n";
        // Closed first, so the whole script is written out and not held open for writing when it
        // is run.
        script.close();
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        // Commands look the opener up when they run, so setting PATH now reaches every worker.
        path.emplace("PATH", (bin.string() + ":" + getenv("PATH")).c_str());
    }

    // Each recorded launch as its list of arguments.
    std::vector<std::vector<std::string>> recorded()
    {
        // Directory order is unspecified, so a test with several launches must sort the result.
        std::vector<std::vector<std::string>> out;
        for (const auto& entry : fs::directory_iterator(launches)) {
            if (entry.path().extension() == ".tmp") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::string count;
            std::getline(in, count);
            std::vector<std::string> args;
            std::string arg;
            while (std::getline(in, arg, '\0'))
                args.push_back(arg);
            if (count == "0") args.clear(); // printf writes one empty field for no arguments
            out.push_back(args);
        }
        return out;
    }

    test::TestApp app;
    fs::path bin;
    fs::path launches;
    // Optional because its value needs `bin`, which is known only in SetUp.
    std::optional<test::ScopedEnv> path;
};

TEST_F(FakeOpener, OnlyHttpsAddressesAreOpened)
{
    // A control character used to reach the opener: cut at a NUL, or a second line unchanged.
    for (const std::string& url : std::vector<std::string>{
             "HTTPS://x", "Https://x", "http://x", " https://x", "https:/", "", "xhttps://x",
             "-https://x", std::string("https://x\0y", 11), "https://x\n--help", "https://x\ry",
             "https://x\ty", "https://x\x1b", "https://x\x7f"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(app.err("open_url", {{"url", url}}), "Só endereços https.");
    }
    // A missing or mistyped `url` fails while the arguments are read, with a different message
    // from a refused address.
    EXPECT_EQ(
        app.err("open_url"),
        "invalid args `url` for command `open_url`: command open_url missing required key url");
    EXPECT_EQ(
        app.err("open_url", {{"url", 5}}),
        "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string");

    // The shortest address that passes; once it is seen, nothing refused above was launched.
    EXPECT_EQ(app.ok("open_url", {{"url", "https://"}}), Json(nullptr));
    ASSERT_TRUE(wait_until([&] { return !recorded().empty(); }));
    EXPECT_EQ(recorded(), (std::vector<std::vector<std::string>>{{"https://"}}));
}

TEST_F(FakeOpener, AddressIsHandedOnAsOneUnchangedArgument)
{
    // A shell would split this at the spaces, run the `$(...)` and end the command at the
    // semicolon, so one identical argument shows that none came between.
    const std::string url = "https://a b\"c https://d $(touch x) 'e' ; f\\g";
    EXPECT_EQ(app.ok("open_url", {{"url", url}}), Json(nullptr));
    ASSERT_TRUE(wait_until([&] { return !recorded().empty(); }));
    EXPECT_EQ(recorded(), (std::vector<std::vector<std::string>>{{url}}));
}

TEST_F(FakeOpener, QuickCallsLaunchOnceEachAndLeaveNoZombie)
{
    EXPECT_EQ(app.ok("open_url", {{"url", "https://one"}}), Json(nullptr));
    EXPECT_EQ(app.ok("open_url", {{"url", "https://two"}}), Json(nullptr));
    ASSERT_TRUE(wait_until([&] { return recorded().size() == 2; }));
    auto launched = recorded();
    std::sort(launched.begin(), launched.end());
    EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{"https://one"}, {"https://two"}}));
    // The script's file appears before its process has ended and been waited for, so this has to
    // be polled too.
    EXPECT_TRUE(wait_until([] { return zombie_children() == 0; }));
}

TEST(OpenUrl, MissingOpenerAnswersTheSystemError)
{
    test::TestApp app;
    // PATH holds one folder that doesn't exist, so no installed opener can be found either.
    test::ScopedEnv path("PATH", (app.home().root() / "no-opener-here").c_str());
    const std::string error = app.err("open_url", {{"url", "https://x"}});
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

} // namespace
} // namespace nivora::lib
