/*
 * Covers the two steps of a file drop: turning the dropped URI list into local paths, and reading
 * one such path into memory. The first either yields a path for each URI or declines the whole
 * list; the second returns the bytes or an error whose text is compared word for word, because the
 * page shows it.
 */
#include "shell/file_drop.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace nivora::shell {
namespace {

namespace fs = std::filesystem;

// Adds the null pointer that ends the list for local_paths. The vector is taken by value, so the
// table of cases stays unchanged, and an empty list becomes just the terminator.
std::optional<std::vector<std::string>> paths_of(std::vector<const char*> uris)
{
    uris.push_back(nullptr);
    return local_paths(uris.data());
}

TEST(FileDrop, OnlyAListOfLocalFilesIsTheShells)
{
    using Paths = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<const char*> uris;
        std::optional<Paths> paths;
    };
    // One entry that is not a local file declines the entire list, as in "a file and a link".
    // Percent escapes are decoded as bytes: %C3%AD becomes the UTF-8 letter í.
    const Case cases[] = {
        {"no host", {"file:///home/ana/a.pdf"}, Paths{"/home/ana/a.pdf"}},
        {"localhost", {"file://localhost/tmp/b.pdf"}, Paths{"/tmp/b.pdf"}},
        {"escaped name", {"file:///tmp/f%C3%ADsica%20I.pdf"}, Paths{"/tmp/física I.pdf"}},
        {"two files", {"file:///a.pdf", "file:///b.txt"}, Paths{"/a.pdf", "/b.txt"}},
        {"another host", {"file://server/share/a.pdf"}, std::nullopt},
        {"a link", {"https://example.org/a.pdf"}, std::nullopt},
        {"a file and a link", {"file:///a.pdf", "http://x/b.pdf"}, std::nullopt},
        {"not a URI", {"/tmp/a.pdf"}, std::nullopt},
        {"an empty list", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(paths_of(c.uris), c.paths);
    }
}

TEST(FileDrop, ReadsRegularFilesWithinTheBoundOnly)
{
    const fs::path folder = fs::temp_directory_path() / ("drop-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path file = folder / "a.pdf";
    // The explicit length of 6 keeps the zero byte and the x after it; built from the bare
    // literal, the string would end after "%PDF".
    std::ofstream(file, std::ios::binary) << std::string("%PDF\0x", 6);

    auto bytes = read_dropped_file(file.string());
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(*bytes, (Bytes{'%', 'P', 'D', 'F', 0, 'x'}));

    // The page shows these after "Não consegui ler <name>: ".
    EXPECT_EQ(read_dropped_file(folder.string()).error().message, "não é um arquivo comum.");
    // A device that never reaches its end, so it has to be refused by its kind and not by reading
    // it.
    EXPECT_EQ(read_dropped_file("/dev/zero").error().message, "não é um arquivo comum.");
    EXPECT_EQ(read_dropped_file((folder / "gone.pdf").string()).error().message,
              "o arquivo não existe mais.");

    // A sparse file of 2 GB: refused by its size, with a text the page shows after the name.
    const fs::path huge = folder / "enorme.pdf";
    std::ofstream(huge, std::ios::binary).close();
    // Sets the length to 2 * 2^30 = 2147483648 bytes without writing them. The wide type is
    // needed, as the shift would overflow an int.
    fs::resize_file(huge, std::uintmax_t{2} << 30);
    EXPECT_EQ(read_dropped_file(huge.string()).error().message,
              "o arquivo passa de 1 GB, grande demais para importar.");
    fs::remove_all(folder);
}

} // namespace
} // namespace nivora::shell
