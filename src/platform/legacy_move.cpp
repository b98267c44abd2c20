/*
 * Renames what earlier application names left behind to the current names, the folder first and
 * then the database files inside it. Each pass of the loop handles one name, and the file step
 * looks only in the current folder, so it also finds files that arrived with a folder renamed just
 * before. A step that finds its target occupied is skipped, while a failed rename ends the run.
 */
#include "platform/legacy_move.hpp"

#include "platform/fs.hpp"
#include "platform/paths.hpp"

#include <array>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace nivora::platform {

namespace {

// The order decides: when both earlier folders exist, the first name takes the current place and
// the other folder stays where it is.
constexpr std::array<const char*, 2> EARLIER_NAMES = {"tansilo", "morvel"};
constexpr std::array<const char*, 3> DB_SUFFIXES = {"", "-wal", "-shm"};
constexpr const char* CURRENT_DB = "nivora.db";

// Follows links; any error while asking counts as absent.
bool entry_exists(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool is_folder(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

enum class SetMove { Done, Failed };

// Moves "<name>.db" and whichever companions it has to the current names, all or nothing.
SetMove move_database_set(const std::filesystem::path& folder, const std::string& name)
{
    auto source = [&](const char* suffix) { return folder / (name + ".db" + suffix); };
    auto target = [&](const char* suffix) { return folder / (std::string(CURRENT_DB) + suffix); };

    // Nothing to move counts as Done, so the caller goes on to the next name.
    if (!entry_exists(source(""))) return SetMove::Done;
    for (const char* suffix : DB_SUFFIXES)
        if (entry_exists(target(suffix)))
            return SetMove::Done; // partly occupied: leave the set in place

    std::vector<const char*> moved;
    for (const char* suffix : DB_SUFFIXES) {
        if (suffix[0] != '\0' && !entry_exists(source(suffix))) continue;
        if (!rename_path(source(suffix), target(suffix))) {
            // Undo runs backwards: if "-shm" fails, "-wal" goes back first and the main file last.
            for (auto it = moved.rbegin(); it != moved.rend(); ++it)
                (void)rename_path(target(*it), source(*it));
            return SetMove::Failed;
        }
        moved.push_back(suffix);
    }
    return SetMove::Done;
}

} // namespace

void migrate_legacy_data_dir()
{
    auto home = data_home();
    if (!home) return;
    const auto current = *home / APP_ID;

    for (const char* name : EARLIER_NAMES) {
        auto earlier = *home / (std::string("app.") + name + ".desktop");
        if (is_folder(earlier) && !entry_exists(current)) {
            if (!rename_path(earlier, current)) return;
        }
        if (move_database_set(current, name) == SetMove::Failed) return;
    }
}

} // namespace nivora::platform
