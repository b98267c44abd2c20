/*
 * Builds small folders of real files, links, pipes and devices, then checks which of them the
 * reader accepts and which of them the sweep deletes. The read test fills one temporary folder and
 * runs a table of cases over it, where a row holds either the expected bytes or the expected kind
 * of failure. The sweep test works in two rounds on one folder: the first runs while a writer
 * holds a lock on its temporary, the second after that lock is gone. The order matters there,
 * since the same file must survive round one and vanish in round two.
 */
#include "base/unique_fd.hpp"
#include "platform/fixture.hpp"
#include "platform/fs.hpp"
#include "platform/regular_file.hpp"
#include "platform/uuid.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nivora::platform {
namespace {

using testing::TempDir;
using Kind = ReadFailure::Kind;
using Bytes = std::vector<std::uint8_t>;

void write_text(const std::filesystem::path& path, std::string_view text)
{
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
    // file closed before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(RegularFile, ReadsOnlyARegularFileWithinTheBound)
{
    TempDir dir;
    const auto root = dir.path();
    // The explicit length of 6 keeps the NUL and the x after it; built from the literal alone, the
    // string would end at 4 bytes.
    write_text(root / "a.pdf", std::string("%PDF\0x", 6));
    write_text(root / "empty.pdf", "");
    write_text(root / "ten.pdf", "0123456789");
    std::filesystem::create_symlink(root / "a.pdf", root / "link.pdf");
    std::filesystem::create_symlink("/etc/passwd", root / "outside.pdf");
    std::filesystem::create_directory(root / "folder.pdf");
    ASSERT_EQ(::mkfifo((root / "fifo.pdf").c_str(), 0600), 0);
    // 40 GB that take no room: its size alone must refuse it, before any allocation.
    {
        UniqueFd sparse(::open((root / "sparse.pdf").c_str(), O_WRONLY | O_CREAT, 0600));
        ASSERT_TRUE(sparse);
        // Extending the empty file sets its size to 40 << 30 bytes without writing any data.
        ASSERT_EQ(::ftruncate(sparse.get(), std::int64_t{40} << 30), 0);
    }

    struct Case {
        const char* name;
        std::filesystem::path path;
        std::uint64_t max_bytes;
        std::optional<Bytes> bytes;
        // Compared only in rows whose bytes are nullopt, so rows that expect success leave the
        // default.
        Kind kind = Kind::Open;
    };
    const Case cases[] = {
        {"a regular file", root / "a.pdf", 100, Bytes{'%', 'P', 'D', 'F', 0, 'x'}},
        {"an empty file", root / "empty.pdf", 100, Bytes{}},
        {"exactly the bound", root / "ten.pdf", 10,
         Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}},
        {"one byte past the bound", root / "ten.pdf", 9, std::nullopt, Kind::TooLarge},
        {"a sparse file past the bound", root / "sparse.pdf", WHOLE_FILE_MAX_BYTES, std::nullopt,
         Kind::TooLarge},
        {"a link to a file of ours", root / "link.pdf", 100, std::nullopt, Kind::NotRegular},
        {"a link out of the folder", root / "outside.pdf", 100000, std::nullopt, Kind::NotRegular},
        {"a folder", root / "folder.pdf", 100, std::nullopt, Kind::NotRegular},
        {"a FIFO without a writer", root / "fifo.pdf", 100, std::nullopt, Kind::NotRegular},
        {"a device", "/dev/zero", 100, std::nullopt, Kind::NotRegular},
        {"a missing file", root / "gone.pdf", 100, std::nullopt, Kind::Open},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_regular_file(c.path, c.max_bytes);
        if (c.bytes) {
            ASSERT_TRUE(read) << int(read.error().kind);
            EXPECT_EQ(*read, *c.bytes);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().kind, c.kind);
        }
    }
    // The kind says only that opening failed; the system's reason travels beside it in
    // error_number.
    EXPECT_EQ(read_regular_file(root / "gone.pdf", 100).error().error_number, ENOENT);
}

TEST(RegularFile, TheSweepTakesOnlyAbandonedTemporaries)
{
    TempDir dir;
    const auto root = dir.path();
    const std::string uuid = uuid_v4();
    const std::string abandoned = "a.pdf.tmp-" + uuid_v4();
    const std::string held = "b.pdf.tmp-" + uuid_v4();
    write_text(root / "a.pdf", "kept");
    write_text(root / abandoned, "half a PDF");
    write_text(root / held, "being written");
    write_text(root / "c.pdf.tmp-not-a-uuid", "someone else's");
    write_text(root / ("tmp-" + uuid), "no name before the mark");
    write_text(root / "outside", "a link's target");
    // The link's own name fits the pattern of a temporary, so only its file type can save it from
    // the sweep.
    std::filesystem::create_symlink(root / "outside", root / ("d.pdf.tmp-" + uuid_v4()));
    const std::string folder = "e.pdf.tmp-" + uuid_v4();
    std::filesystem::create_directory(root / folder);

    // A writer of this or another running copy holds its temporary open and locked.
    UniqueFd writer(::open((root / held).c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writer);
    // A flock belongs to the open file description, so a separate open of the same file conflicts
    // with it even inside this one process.
    ASSERT_EQ(::flock(writer.get(), LOCK_EX | LOCK_NB), 0);

    remove_abandoned_temporaries(root);
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(root))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left.count(abandoned), 0U);
    // Eight entries were made and one was taken, which also shows that the link, the near-miss
    // names and the finished PDF stayed.
    EXPECT_EQ(left.size(), 7U);
    EXPECT_EQ(left.count(held), 1U);
    EXPECT_EQ(left.count(folder), 1U);

    // Once its writer is gone, a second sweep takes it too; a write meanwhile is not disturbed.
    writer.reset();
    ASSERT_TRUE(write_file_atomic(root / "a.pdf", "new", 0600));
    remove_abandoned_temporaries(root);
    // Closing the writer's descriptor dropped its lock, and the lock was all that set this file
    // apart from the abandoned one.
    EXPECT_FALSE(std::filesystem::exists(root / held));
    EXPECT_TRUE(std::filesystem::exists(root / "outside"));
    std::ifstream in(root / "a.pdf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
}

} // namespace
} // namespace nivora::platform
