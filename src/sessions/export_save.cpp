/*
 * Turns a requested name and content into a new file in the downloads folder and answers the path
 * it got. The name is cleaned, trimmed and split into stem and extension, so that a number can go
 * between the two. The save loop then tries numbered names until one creates a file.
 */
#include "sessions/export_save.hpp"

#include "base/unicode.hpp"
#include "lib/args.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "sessions/commands.hpp"

#include <string>
#include <sys/types.h>

namespace nivora::sessions {
namespace {

constexpr std::string_view UNKNOWN_PATH = "unknown path";
constexpr std::string_view DEFAULT_STEM = "Nivora";
constexpr std::string_view DEFAULT_EXTENSION = "md";
constexpr std::string_view FORBIDDEN = "/\\:*?\"<>|";
// An export is the user's own document: the usual mode, less the umask, like any file they save.
constexpr mode_t EXPORT_FILE_MODE = 0666;

} // namespace

std::string clean_file_name(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size(); ++at) {
        const auto byte = static_cast<unsigned char>(name[at]);
        if (byte < 0x20 || byte == 0x7F || FORBIDDEN.find(name[at]) != FORBIDDEN.npos) {
            out += ' ';
        } else if (byte == 0xC2 && at + 1 < name.size() &&
                   static_cast<unsigned char>(name[at + 1]) >= 0x80 &&
                   static_cast<unsigned char>(name[at + 1]) <= 0x9F) {
            out += ' '; // U+0080..U+009F, the C1 controls
            // Skips the second byte, so the pair C2 85 gives one blank and leaves no stray byte
            // behind.
            ++at;
        } else {
            out += name[at];
        }
    }
    return out;
}

ExportName export_name(std::string_view name)
{
    // Trimming comes after cleaning, so blanks left by replaced characters go too: "/notes"
    // becomes " notes", then "notes".
    const std::string trimmed = trim_unicode_space(clean_file_name(name));
    ExportName parts;
    const auto dot = trimmed.rfind('.');
    if (dot == std::string::npos) {
        parts.stem = trimmed;
        parts.extension = std::string(DEFAULT_EXTENSION);
    } else {
        parts.stem = trimmed.substr(0, dot);
        parts.extension = trimmed.substr(dot + 1);
    }
    // ".md" has an empty stem and becomes "Nivora.md", as does a name of blanks alone.
    if (parts.stem.empty()) parts.stem = std::string(DEFAULT_STEM);
    return parts;
}

lib::Reply export_save(const lib::Context& /*context*/, const lib::Call& call)
{
    const auto name = TRY(lib::arg_string(call, "name"));
    const auto content = TRY(lib::arg_string(call, "content"));
    const ExportName parts = export_name(name);

    auto folder = platform::downloads_dir();
    if (!folder) return Error{std::string(UNKNOWN_PATH)};
    // Tries "notes.md", then "notes (2).md", "notes (3).md" and so on. An error from the creation
    // leaves through TRY; a result other than Yes moves on to the next number.
    for (std::int64_t number = 1;; ++number) {
        const std::string file =
            number == 1 ? parts.stem + "." + parts.extension
                        : parts.stem + " (" + std::to_string(number) + ")." + parts.extension;
        const auto path = *folder / file;
        if (TRY(platform::create_new_file(path, content, EXPORT_FILE_MODE)) ==
            platform::Created::Yes)
            return lib::Answer(Json(path.string()));
    }
}

} // namespace nivora::sessions
