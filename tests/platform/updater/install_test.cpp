/*
 * Replaces a stub program on disk, starts it again, and checks what remains after each success or
 * failure. The fixture installs the older stub in a fresh folder and keeps the bytes of both
 * stubs, so a test can tell by content which one is in place. A replaceable rename function lets
 * tests force a failure at the last step of an install. The restart tests read a marker file
 * written by the started stub, and the Launch tests cover recording how the process was started
 * and waiting for the process that started it.
 */
#include "base/unique_fd.hpp"
#include "platform/fixture.hpp"
#include "platform/fs.hpp"
#include "platform/updater/install.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nivora::platform::updater {
namespace {

using nivora::test::read_file;

using testing::TempDir;
using testing::wait_until;

std::set<std::string> names_in(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        names.insert(item.path().filename().string());
    return names;
}

// A failed stat is recorded as a test failure but does not stop the test; the caller then gets a
// zeroed status.
struct stat status_of(const std::filesystem::path& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status;
}

// Takes the place of rename and fails as it would on a read-only file system: errno is set and -1
// returned.
int read_only_rename(const char*, const char*)
{
    errno = EROFS;
    return -1;
}

// A folder holding the 0.1.0 stub as "nivora", mode 0700 so that the new mode shows.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::copy_file(NIVORA_STUB_V1, executable);
        std::filesystem::permissions(executable, std::filesystem::perms::owner_all);
        old_bytes = read_file(executable);
        new_bytes = read_file(NIVORA_STUB_V2);
        // If the stubs were equal, comparing bytes could not tell an installed file from an
        // untouched one.
        ASSERT_NE(old_bytes, new_bytes);
    }
    // The replacement outlives the test that set it, so it is cleared here even when an assertion
    // ended the test early.
    void TearDown() override { set_rename_function(nullptr); }

    TempDir dir;
    std::filesystem::path executable = dir / "nivora";
    std::string old_bytes;
    std::string new_bytes;
};

TEST_F(InstallTest, ReplacesTheExecutableByRenameWithMode0755)
{
    const auto before = status_of(executable);
    const UniqueFd running(::open(executable.c_str(), O_RDONLY | O_CLOEXEC)); // the running program
    ASSERT_TRUE(running);

    auto installed = install_executable(executable, new_bytes);
    ASSERT_TRUE(installed) << installed.error().message;

    EXPECT_EQ(read_file(executable), new_bytes);
    const auto after = status_of(executable);
    // The mask keeps the permission, set-id and sticky bits and drops the file type.
    EXPECT_EQ(after.st_mode & 07777, 0755u);
    EXPECT_NE(after.st_ino, before.st_ino); // a new file renamed over, not rewritten in place
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"nivora"});

    std::string seen(old_bytes.size(), '\0');
    // Reads through the descriptor opened before the install; it still refers to the old inode,
    // although the name now leads to the new one.
    EXPECT_EQ(::pread(running.get(), seen.data(), seen.size(), 0),
              static_cast<ssize_t>(old_bytes.size()));
    EXPECT_EQ(seen, old_bytes); // the running process keeps its old file
}

TEST_F(InstallTest, AFailureLeavesTheExecutableAsItWas)
{
    struct Case {
        const char* name;
        std::string package;
        bool rename_fails;
        const char* error;
    };
    const Case cases[] = {
        {"the rename fails", new_bytes, true, "Read-only file system"},
        {"not an executable", "#!/bin/sh\necho hello\n", false, "not an ELF executable"},
        {"compressed", std::string("\x1f\x8b\x08\x00", 4) + new_bytes, false, "compressed"},
        {"empty", "", false, "not an ELF executable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the first case gets the failing rename. The others run with the normal one, so
        // their refusal comes from the contents of the package.
        set_rename_function(c.rename_fails ? read_only_rename : nullptr);
        auto installed = install_executable(executable, c.package);
        ASSERT_FALSE(installed);
        EXPECT_NE(installed.error().message.find(c.error), std::string::npos)
            << installed.error().message;
        EXPECT_EQ(read_file(executable), old_bytes);
        // The fixture set 0700 and an install sets 0755, so an unchanged mode shows that the old
        // file was not touched.
        EXPECT_EQ(status_of(executable).st_mode & 07777, 0700u);
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"nivora"}); // no temporary left
    }
}

TEST_F(InstallTest, ATargetThatCannotBeWrittenIsAnError)
{
    // Root writes anywhere, so the folder is a regular file instead.
    std::ofstream(dir / "folder") << "not a folder";
    // A path that runs through a regular file fails with ENOTDIR for every user, which a
    // permission bit would not do.
    auto installed = install_executable(dir / "folder" / "nivora", new_bytes);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().message.find("Not a directory"), std::string::npos)
        << installed.error().message;
    EXPECT_EQ(read_file(dir / "folder"), "not a folder");

    std::filesystem::create_directory(dir / "sub");
    // Here the parent folder is writable and the target itself is the obstacle, because it is a
    // directory.
    installed = install_executable(dir / "sub", new_bytes);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().message.find("not a regular file"), std::string::npos);
}

TEST_F(InstallTest, RestartStartsTheGivenExecutableWithItsArgumentsAndEnvironment)
{
    ASSERT_TRUE(install_executable(executable, new_bytes));
    const auto marker = dir / "marker";
    auto started = restart(executable, {"nivora", "--automation", "two words"},
                           {"NIVORA_STUB_MARKER=" + marker.string(), "NIVORA_STUB_TAG=same env"});
    ASSERT_TRUE(started) << started.error().message;
    // The stub writes under another name and renames at the end, so once the marker exists its
    // text is complete.
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(marker); }));
    // The stub prints its arguments from index 1, so "nivora" does not appear; "two words" on one
    // line shows that the argument was not split.
    EXPECT_EQ(read_file(marker), "0.2.0\n--automation\ntwo words\nsame env\n");
}

TEST_F(InstallTest, RestartOfAMissingExecutableIsAnError)
{
    auto started = restart(dir / "gone", {}, {});
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().message.find("No such file or directory"), std::string::npos)
        << started.error().message;
}

TEST(Launch, RecordsTheResolvedExecutableAndArguments)
{
    const char* argv[] = {"nivora", "--automation"};
    auto launch = record_launch(2, argv);
    ASSERT_TRUE(launch) << launch.error().message;
    // The path is that of the running test binary; the "nivora" passed as the first argument has
    // no influence on it.
    EXPECT_EQ(launch->executable, std::filesystem::canonical("/proc/self/exe"));
    EXPECT_EQ(launch->argv, (std::vector<std::string>{"nivora", "--automation"}));
    EXPECT_FALSE(launch->env.empty());
}

// The copy a restart started goes on once the copy that started it has ended, and forgets it.
TEST(Launch, ARestartedCopyWaitsForTheOneThatStartedIt)
{
    // The result comes from a grandchild, which waitpid cannot reach, so it travels through a pipe
    // as two letters. The first is E if the starter had ended or R if it was still the parent; the
    // second is K if the variable was kept or F if it was forgotten.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t old_copy = ::fork();
    ASSERT_GE(old_copy, 0);
    if (old_copy == 0) {
        // Taken before the second fork, so the grandchild knows its starter's id even after its
        // own parent has changed.
        const pid_t starter = ::getpid();
        if (::fork() == 0) {
            ::setenv("NIVORA_RESTARTED_FROM", std::to_string(starter).c_str(), 1);
            // The starter lives about 0.3 seconds more, so a wait that works ends long before this
            // limit.
            await_restarting_process(std::chrono::seconds(60));
            const char seen[] = {::getppid() != starter ? 'E' : 'R',
                                 std::getenv("NIVORA_RESTARTED_FROM") ? 'K' : 'F'};
            (void)!::write(report[1], seen, sizeof seen);
            ::_exit(0);
        }
        ::usleep(300'000);
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(old_copy, &status, 0), old_copy);
    char seen[2] = {};
    // Blocks until the grandchild has written, which may be after the starter was reaped above.
    ASSERT_EQ(::read(report[0], seen, sizeof seen), 2);
    ::close(report[0]);
    EXPECT_EQ(std::string(seen, 2), "EF"); // the starter had ended; the name is forgotten

    // Named by a process that is not the parent: nothing to wait for.
    ::setenv("NIVORA_RESTARTED_FROM", "1", 1);
    await_restarting_process(std::chrono::seconds(60));
    EXPECT_EQ(std::getenv("NIVORA_RESTARTED_FROM"), nullptr);
}

} // namespace
} // namespace nivora::platform::updater
