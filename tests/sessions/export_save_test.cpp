// export_save into the Downloads folder of a temporary home.

#include "sessions/export_save.hpp"
#include "sessions/fixture.hpp"
#include "support/test_util.hpp"

#include <fstream>
#include <sstream>

namespace nivora::sessions {
namespace {

using nivora::test::read_file;

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the text is on file before the
// caller goes on. An existing file is replaced.
void write_file(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class ExportSave : public ::testing::Test {
protected:
    // Runs after the member initialisers, so home is already set. Downloads is not created here:
    // tests that need it make it themselves, and one relies on its absence.
    ExportSave() { fs::create_directories(home); }

    std::string save(const std::string& name, const std::string& content = "# x\n")
    {
        return app.ok("export_save", {{"name", name}, {"content", content}}).get<std::string>();
    }

    // The order of these members matters: home is built from app, and both downloads and home_env
    // from home. home_env is destroyed first, so HOME points into the temporary folder only while
    // that folder is there.
    nivora::test::TestApp app;
    fs::path home = app.home().root() / "home";
    fs::path downloads = home / "Downloads";
    nivora::test::ScopedEnv home_env{"HOME", home.string()};
};

TEST_F(ExportSave, NamesAreCleanedAndNeverReused)
{
    fs::create_directories(downloads);
    struct Case {
        const char* name;
        std::string wanted;
        std::string file;
    };
    // The cases share one folder and run in order, so each empty name takes the next free number.
    // Forbidden characters become spaces: in "Frações: parte 1/2.md" the colon's space joins the
    // one after it, giving two. Outer spaces go, which leaves "x" of the nine-character case.
    // ".md" is added only when the name has no dot, so "abc." stays as it is.
    const Case cases[] = {
        {"colon and slash", "Frações: parte 1/2.md", "Frações  parte 1 2.md"},
        {"empty", "", "Nivora.md"},
        {"empty again", "", "Nivora (2).md"},
        {"and again", "", "Nivora (3).md"},
        {"no dot", "abc", "abc.md"},
        {"trailing dot", "abc.", "abc."},
        {"blank stem", "  .md", "Nivora.md"}, // Nivora.md exists: the next number
        {"tab and C1 control", "a\tb\u0085c|d", "a b c d.md"},
        {"all nine", "/\\:*?\"<>|x", "x.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = std::string("content of ") + c.name;
        const std::string path = save(c.wanted, content);
        // The three empty names before it took Nivora.md, (2) and (3), so this one gets (4) and
        // the table's file entry is not used.
        if (std::string(c.name) == "blank stem") {
            EXPECT_EQ(path, (downloads / "Nivora (4).md").string());
        } else {
            EXPECT_EQ(path, (downloads / c.file).string());
        }
        // Each case writes its own content, so this also shows that the returned path is the file
        // just written.
        EXPECT_EQ(read_file(path), content);
    }
}

TEST_F(ExportSave, PlantedFilesAndLinksAreNeverWrittenThrough)
{
    fs::create_directories(downloads);
    write_file(downloads / "X.md", "planted");
    nivora::test::TempDir elsewhere;
    write_file(elsewhere / "target", "target");
    fs::create_symlink(elsewhere / "target", downloads / "L.md");
    // A dangling link. fs::exists follows links and would call this name free, yet it must count
    // as taken: opening it for writing would create the file it points to.
    fs::create_symlink(elsewhere / "missing", downloads / "D.md");

    EXPECT_EQ(save("X.md", "new"), (downloads / "X (2).md").string());
    EXPECT_EQ(save("L.md", "new"), (downloads / "L (2).md").string());
    EXPECT_EQ(save("D.md", "new"), (downloads / "D (2).md").string());
    EXPECT_EQ(read_file(downloads / "X.md"), "planted");
    EXPECT_EQ(read_file(elsewhere / "target"), "target");
    EXPECT_FALSE(fs::exists(elsewhere / "missing"));
}

TEST_F(ExportSave, DownloadsFolderComesFromUserDirs)
{
    const fs::path user_dirs = app.home().config_home() / "user-dirs.dirs";
    nivora::test::TempDir absolute;
    struct Case {
        const char* name;
        std::string line;
        fs::path folder;
    };
    // $HOME is expanded, and spaces around the equals sign and a closing slash are accepted. A
    // file without the download entry, or a value that is not an absolute path, falls back to
    // Downloads under the home.
    const Case cases[] = {
        {"relative to home", "XDG_DOWNLOAD_DIR=\"$HOME/Baixados\"", home / "Baixados"},
        {"absolute", "  XDG_DOWNLOAD_DIR = \"" + absolute.path().string() + "/\"", absolute.path()},
        {"no entry", "XDG_MUSIC_DIR=\"$HOME/Música\"", downloads},
        {"not a path", "XDG_DOWNLOAD_DIR=\"Baixados\"", downloads},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(c.folder);
        // The file is rewritten for each case within one app, so the command has to read it anew
        // on each call.
        write_file(user_dirs, "# written by xdg-user-dirs-update\n" + c.line + "\n");
        const std::string path = save(c.name);
        EXPECT_EQ(path, (c.folder / (std::string(c.name) + ".md")).string());
    }
}

TEST_F(ExportSave, MissingDownloadsFolderIsReportedAndNotCreated)
{
    // Nothing has created Downloads here, so the system's own error text comes back.
    EXPECT_EQ(app.err("export_save", {{"name", "a.md"}, {"content", "x"}}),
              "No such file or directory");
    EXPECT_FALSE(fs::exists(downloads));
    EXPECT_EQ(app.err("export_save", {{"name", 1}, {"content", "x"}}),
              "invalid args `name` for command `export_save`: invalid type: integer `1`, "
              "expected a string");
}

} // namespace
} // namespace nivora::sessions
