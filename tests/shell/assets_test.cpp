/*
 * Checks the asset table linked into the test program and the tool that generates such tables. The
 * first group of tests treats the fixture directory on disk as the truth: keys, decoded bytes,
 * script hashes, served answers and the page policy are compared with what its files hold, with
 * hashes recomputed here through libsodium. The second group runs the embedding tool on a private
 * copy of that directory and inspects the files it writes. The table under test has to be built
 * from the same fixture directory, since the expected keys and hashes come from there.
 */
#include "shell/assets.hpp"
#include "shell/config.hpp"
#include "support/test_util.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace nivora::shell {
namespace {

using nivora::test::read_file;

namespace fs = std::filesystem;

// Gives the form a script hash has inside a policy: standard base64 of the SHA-256 digest, in
// single quotes. The 32 digest bytes become 44 characters, the last one "=" padding, and
// ENCODED_LEN also counts the terminating null, which is why the buffer can be read as a C string.
std::string sha256_source(const std::string& bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(text) + "'";
}

const fs::path FIXTURE = NIVORA_FIXTURE_DIST;

TEST(Assets, EveryFileIsKeyedByItsPathAndDecodesToItsBytes)
{
    const AssetTable& table = embedded_assets();
    std::set<std::string> keys;
    // A set makes the comparison independent of the order in which the table lists its entries.
    for (const auto& entry : table.entries())
        keys.emplace(entry.key);
    const std::set<std::string> expected = {
        "/app.js",   "/fonts/face.woff2", "/index.html",           "/lib.mjs",
        "/mark.svg", "/mod.wasm",         "/nested/deep/data.txt", "/style.css"};
    EXPECT_EQ(keys, expected);
    for (const auto& key : expected) {
        SCOPED_TRACE(key);
        const AssetEntry* entry = table.find(key);
        ASSERT_NE(entry, nullptr);
        auto bytes = table.decode(*entry);
        ASSERT_TRUE(bytes);
        // Dropping the leading slash matters: joining a path with an absolute one discards the
        // left side, so FIXTURE / "/app.js" would name a file at the root of the disk.
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), read_file(FIXTURE / key.substr(1)));
    }
}

TEST(Assets, LookupIsByExactKeyOnly)
{
    const AssetTable& table = embedded_assets();
    // Near misses of real keys: the lookup does not fold case, add a slash, strip a query or
    // resolve dot segments. "/" misses here too, although serve answers it with a page.
    for (const char* miss :
         {"/App.js", "app.js", "/index.HTML", "//app.js", "/app.js?v=1", "/nested/deep",
          "/nested/deep/", "/fonts/", "", "/", "/./app.js", "/nested/../app.js"}) {
        SCOPED_TRACE(miss);
        EXPECT_EQ(table.find(miss), nullptr);
    }
}

TEST(Assets, ScriptHashesCoverEveryScriptAsServedSorted)
{
    const AssetTable& table = embedded_assets();
    std::vector<std::string> expected = {sha256_source(read_file(FIXTURE / "app.js")),
                                         sha256_source(read_file(FIXTURE / "lib.mjs"))};
    // The table keeps its hashes sorted by their text, which need not be the order of the file
    // names.
    std::sort(expected.begin(), expected.end());
    const std::vector<std::string> hashes(table.script_hashes().begin(),
                                          table.script_hashes().end());
    EXPECT_EQ(hashes, expected);
    const auto pages = table.page_hashes("/index.html");
    ASSERT_EQ(pages.size(), 1u);
    // The hash covers exactly the text between the script tags, so a single added space or newline
    // in the fixture page would change it.
    EXPECT_EQ(pages[0], sha256_source("window.inline = 1;"));
    EXPECT_TRUE(table.page_hashes("/app.js").empty());
}

TEST(Assets, ContentTypesFollowTheExtension)
{
    struct Case {
        const char* path;
        const char* type;
    };
    // The type comes from the last extension of the last path segment, compared with case. Thus
    // "/archive.js.map" counts as .map, the dot in "/folder.js/file" belongs to a folder, and
    // "/a.JS" falls back to the general binary type.
    const Case cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-ab_C-123.js", "text/javascript"},
        {"/pdf.worker.min.mjs", "text/javascript"},
        {"/assets/index.css", "text/css"},
        {"/mark.svg", "image/svg+xml"},
        {"/assets/manrope.woff2", "font/woff2"},
        {"/pdfjs/wasm/openjpeg.wasm", "application/wasm"},
        {"/pdfjs/cmaps/Adobe-GB1-UCS2.bcmap", "application/octet-stream"},
        {"/pdfjs/cmaps/LICENSE", "application/octet-stream"},
        {"/archive.js.map", "application/octet-stream"},
        {"/a.JS", "application/octet-stream"},
        {"/folder.js/file", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(mime_type(c.path), c.type);
    }
}

TEST(Assets, ServeAnswersFilesWithTheirTypeAndOnlyPagesWithThePolicy)
{
    const AssetTable& table = embedded_assets();
    const auto csp = app_config().csp;
    struct Case {
        const char* path;
        int status;
        const char* type;
        bool policy;
    };
    // "/" is answered like the index page, policy included, while a path that finds no entry gets
    // a plain-text 404 without a policy.
    const Case cases[] = {
        {"/index.html", 200, "text/html", true},
        {"/", 200, "text/html", true},
        {"/app.js", 200, "text/javascript", false},
        {"/lib.mjs", 200, "text/javascript", false},
        {"/mod.wasm", 200, "application/wasm", false},
        {"/fonts/face.woff2", 200, "font/woff2", false},
        {"/style.css", 200, "text/css", false},
        {"/index.HTML", 404, "text/plain", false},
        {"/missing.js", 404, "text/plain", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Served served = serve(table, c.path, csp);
        EXPECT_EQ(served.status, c.status);
        EXPECT_EQ(served.content_type, c.type);
        const bool has_policy =
            std::any_of(served.headers.begin(), served.headers.end(),
                        [](const auto& h) { return h.first == "Content-Security-Policy"; });
        EXPECT_EQ(has_policy, c.policy);
    }
}

TEST(Assets, PagePolicyIsTheDirectivesInOrderWithEveryHash)
{
    const AssetTable& table = embedded_assets();
    const Served page = serve(table, "/index.html", app_config().csp);
    // Stops the test here if the count is wrong, because the last check indexes the first header.
    ASSERT_EQ(page.headers.size(), 1u);
    std::vector<std::string> hashes(table.script_hashes().begin(), table.script_hashes().end());
    // The script-src directive lists the sorted hashes of the script files first and the page's
    // own inline hash after them. The whole string is compared, so a reordered directive or a
    // changed space fails as well.
    const std::string expected =
        "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' " + hashes[0] + " " + hashes[1] +
        " " + sha256_source("window.inline = 1;") +
        "; worker-src 'self' blob:; style-src 'self' 'unsafe-inline'; img-src 'self' "
        "data: blob:; font-src 'self' data:; connect-src ipc: nivora://localhost 'self'";
    EXPECT_EQ(page.headers[0].second, expected);
}

// Gives each test a directory of its own with a writable copy of the fixture under "dist", so that
// a test can edit sources without touching the files other tests compare with.
class AssetGenerator : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name together keep tests that run in parallel processes apart. The
        // removal below clears what an interrupted run with the same id may have left.
        root = fs::temp_directory_path() /
               ("nivora-embed-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        fs::copy(FIXTURE, root / "dist", fs::copy_options::recursive);
    }
    void TearDown() override { fs::remove_all(root); }

    // Runs the tool through the shell and returns the assets.cpp it wrote into the output
    // directory. The two paths are quoted here, but the extra text goes in as it is, so a caller
    // has to quote paths inside it.
    std::string generate(const fs::path& source, const fs::path& out, const std::string& extra = "")
    {
        const std::string command = std::string("'") + NIVORA_EMBED_TOOL + "' --quality 5 --out '" +
                                    out.string() + "' " + extra + " '" + source.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return read_file(out / "assets.cpp");
    }

    // Cuts the text from the first SCRIPT_HASHES to the next "};" and collects the quoted hashes
    // in it, in file order; hashes elsewhere in the source are left out.
    static std::vector<std::string> hashes_in(const std::string& cpp)
    {
        std::vector<std::string> found;
        const std::regex hash(R"('sha256-[A-Za-z0-9+/=]+')");
        const auto start = cpp.find("SCRIPT_HASHES");
        const auto end = cpp.find("};", start);
        const std::string block = cpp.substr(start, end - start);
        for (std::sregex_iterator it(block.begin(), block.end(), hash), stop; it != stop; ++it) {
            found.push_back(it->str());
        }
        return found;
    }

    fs::path root;
};

TEST_F(AssetGenerator, OneChangedByteChangesOnlyThatScriptsHash)
{
    const auto before = hashes_in(generate(root / "dist", root / "a"));
    {
        // The inner scope closes the stream, and so flushes it, before the tool reads the file.
        std::ofstream out(root / "dist" / "app.js", std::ios::binary | std::ios::trunc);
        out << "export const answer = 43;\n";
    }
    const auto after = hashes_in(generate(root / "dist", root / "b"));
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(after.size(), 2u);
    std::vector<std::string> changed;
    // set_difference needs both ranges sorted, which holds as long as the tool writes its hashes
    // in order. The hash of lib.mjs is in both lists and drops out, leaving the new hash of
    // app.js.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(changed));
    EXPECT_EQ(changed, std::vector<std::string>{sha256_source("export const answer = 43;\n")});
}

TEST_F(AssetGenerator, UsesTheFallbackWhenTheFrontEndWasNotBuilt)
{
    fs::create_directories(root / "fallback");
    {
        std::ofstream(root / "fallback" / "index.html") << "<!doctype html><p>fallback</p>\n";
    }
    // The source directory is never created, so the index page in the output can come only from
    // the fallback, and a key for app.js would mean that the fixture copy was used.
    const std::string cpp = generate(root / "missing", root / "out",
                                     "--fallback '" + (root / "fallback").string() + "'");
    EXPECT_NE(cpp.find("\"/index.html\""), std::string::npos);
    EXPECT_EQ(cpp.find("\"/app.js\""), std::string::npos);
}

TEST_F(AssetGenerator, LeavesUnchangedOutputsUntouched)
{
    generate(root / "dist", root / "out");
    const auto written = fs::last_write_time(root / "out" / "assets.bin");
    // Moving the time back an hour makes a rewrite visible even where file times are coarse. The
    // time is then read back, since the file system may round what it stores.
    fs::last_write_time(root / "out" / "assets.bin", written - std::chrono::hours(1));
    const auto aged = fs::last_write_time(root / "out" / "assets.bin");
    generate(root / "dist", root / "out");
    EXPECT_EQ(fs::last_write_time(root / "out" / "assets.bin"),
              aged); // not rewritten, so nothing relinks
}

} // namespace
} // namespace nivora::shell
