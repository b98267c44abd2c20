#include "platform/fixture.hpp"
#include "platform/fs.hpp"
#include "platform/legacy_move.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>

namespace nivora::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Entries relative to the test's root: "dir/" a folder, "file=content" a file,
// "link -> target" a symbolic link.
using Tree = std::vector<std::string>;

void build(const std::filesystem::path& root, const Tree& tree)
{
    for (const auto& entry : tree) {
        if (auto arrow = entry.find(" -> "); arrow != std::string::npos) {
            std::filesystem::create_symlink(entry.substr(arrow + 4), root / entry.substr(0, arrow));
        } else if (auto equals = entry.find('='); equals != std::string::npos) {
            std::ofstream(root / entry.substr(0, equals)) << entry.substr(equals + 1);
        } else {
            std::filesystem::create_directories(root / entry);
        }
    }
}

Tree snapshot(const std::filesystem::path& root)
{
    Tree tree;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        auto name = item.path().lexically_relative(root).string();
        if (item.is_symlink()) {
            tree.push_back(name + " -> " + std::filesystem::read_symlink(item.path()).string());
        } else if (item.is_directory()) {
            tree.push_back(name + "/");
        } else {
            std::ifstream in(item.path());
            tree.push_back(name + "=" + std::string(std::istreambuf_iterator<char>(in), {}));
        }
    }
    std::sort(tree.begin(), tree.end());
    return tree;
}

Tree sorted(Tree tree)
{
    std::sort(tree.begin(), tree.end());
    return tree;
}

// Renames whose source path ends with this text fail, as a held-open file would make them.
std::string g_failing_source;

int rename_failing_for_source(const char* from, const char* to)
{
    std::string_view source(from);
    if (!g_failing_source.empty() && source.size() >= g_failing_source.size() &&
        source.substr(source.size() - g_failing_source.size()) == g_failing_source) {
        errno = EBUSY;
        return -1;
    }
    return std::rename(from, to);
}

struct Case {
    const char* name;
    Tree before;
    const char* failing_source;
    Tree after;
};

const Tree UNCHANGED = {};

TEST(LegacyDataMove, MovesEarlierFoldersAndDatabasesBySetRule)
{
    const Case cases[] = {
        {"only the first earlier folder, with its log",
         {"data/", "data/app.tansilo.desktop/", "data/app.tansilo.desktop/tansilo.db=T",
          "data/app.tansilo.desktop/tansilo.db-wal=TW"},
         nullptr,
         {"data/", "data/app.nivora.desktop/", "data/app.nivora.desktop/nivora.db=T",
          "data/app.nivora.desktop/nivora.db-wal=TW"}},
        {"both earlier folders: the first wins, the second is untouched",
         {"data/", "data/app.tansilo.desktop/", "data/app.tansilo.desktop/tansilo.db=T",
          "data/app.morvel.desktop/", "data/app.morvel.desktop/morvel.db=M"},
         nullptr,
         {"data/", "data/app.nivora.desktop/", "data/app.nivora.desktop/nivora.db=T",
          "data/app.morvel.desktop/", "data/app.morvel.desktop/morvel.db=M"}},
        {"current folder holds the second name's database",
         {"data/", "data/app.nivora.desktop/", "data/app.nivora.desktop/morvel.db=M",
          "data/app.nivora.desktop/morvel.db-shm=MS"},
         nullptr,
         {"data/", "data/app.nivora.desktop/", "data/app.nivora.desktop/nivora.db=M",
          "data/app.nivora.desktop/nivora.db-shm=MS"}},
        {"current folder holds both databases",
         {"data/", "data/app.nivora.desktop/", "data/app.nivora.desktop/nivora.db=N",
          "data/app.nivora.desktop/tansilo.db=T"},
         nullptr,
         UNCHANGED},
        // A stale log must not be replayed onto a moved database.
        {"target set partly occupied by a stale log",
         {"data/", "data/app.nivora.desktop/", "data/app.nivora.desktop/nivora.db-wal=STALE",
          "data/app.nivora.desktop/tansilo.db=T", "data/app.nivora.desktop/tansilo.db-wal=TW"},
         nullptr,
         UNCHANGED},
        // A stray log must not become the log of a database it does not belong to.
        {"a log without its database stays",
         {"data/", "data/app.nivora.desktop/", "data/app.nivora.desktop/tansilo.db-wal=TW"},
         nullptr,
         UNCHANGED},
        {"an earlier name that is a plain file is not moved",
         {"data/", "data/app.tansilo.desktop=F", "data/app.morvel.desktop/",
          "data/app.morvel.desktop/morvel.db=M"},
         nullptr,
         {"data/", "data/app.tansilo.desktop=F", "data/app.nivora.desktop/",
          "data/app.nivora.desktop/nivora.db=M"}},
        {"a linked earlier folder moves as the link",
         {"data/", "real/", "real/tansilo.db=T", "data/app.tansilo.desktop -> ../real"},
         nullptr,
         {"data/", "real/", "real/nivora.db=T", "data/app.nivora.desktop -> ../real"}},
        {"a failed folder rename ends the step",
         {"data/", "data/app.tansilo.desktop/", "data/app.tansilo.desktop/tansilo.db=T",
          "data/app.morvel.desktop/", "data/app.morvel.desktop/morvel.db=M"},
         "app.tansilo.desktop",
         UNCHANGED},
        {"a failed companion rename moves the set back and ends the step",
         {"data/", "data/app.nivora.desktop/", "data/app.nivora.desktop/tansilo.db=T",
          "data/app.nivora.desktop/tansilo.db-wal=TW", "data/app.nivora.desktop/tansilo.db-shm=TS",
          "data/app.nivora.desktop/morvel.db=M"},
         "tansilo.db-shm",
         UNCHANGED},
        {"a failed database rename ends the step before the second name",
         {"data/", "data/app.nivora.desktop/", "data/app.nivora.desktop/tansilo.db=T",
          "data/app.nivora.desktop/morvel.db=M"},
         "tansilo.db",
         UNCHANGED},
        {"nothing to move creates nothing", {"data/"}, nullptr, UNCHANGED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        ScopedEnv data_home("XDG_DATA_HOME", (root / "data").string());
        build(root.path(), c.before);
        g_failing_source = c.failing_source ? c.failing_source : "";
        set_rename_function(rename_failing_for_source);

        migrate_legacy_data_dir();
        auto expected = sorted(c.after.empty() ? c.before : c.after);
        EXPECT_EQ(snapshot(root.path()), expected);
        migrate_legacy_data_dir(); // a second start changes nothing
        EXPECT_EQ(snapshot(root.path()), expected);

        set_rename_function(nullptr);
        g_failing_source.clear();
    }
}

} // namespace
} // namespace nivora::platform
