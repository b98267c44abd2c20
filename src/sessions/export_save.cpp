#include "sessions/export_save.hpp"

#include "base/unicode.hpp"
#include "lib/args.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "sessions/commands.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace nivora::sessions {
namespace {

constexpr std::string_view UNKNOWN_PATH = "unknown path";
constexpr std::string_view DEFAULT_STEM = "Nivora";
constexpr std::string_view DEFAULT_EXTENSION = "md";
constexpr std::string_view FORBIDDEN = "/\\:*?\"<>|";

// Never replaces anything: O_EXCL refuses an existing name, and with it a symbolic link,
// dangling or not. The file is removed again when its content cannot be written whole.
Result<bool> create_new_file(const std::filesystem::path& path, std::string_view content)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        return Error{platform::os_error_text(errno)};
    }
    std::size_t written = 0;
    int failure = 0;
    while (written < content.size()) {
        const ssize_t put = ::write(fd, content.data() + written, content.size() - written);
        if (put < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        written += static_cast<std::size_t>(put);
    }
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        ::unlink(path.c_str());
        return Error{platform::os_error_text(failure)};
    }
    return true;
}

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
            ++at;
        } else {
            out += name[at];
        }
    }
    return out;
}

ExportName export_name(std::string_view name)
{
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
    for (std::int64_t number = 1;; ++number) {
        const std::string file =
            number == 1 ? parts.stem + "." + parts.extension
                        : parts.stem + " (" + std::to_string(number) + ")." + parts.extension;
        const auto path = *folder / file;
        if (TRY(create_new_file(path, content))) return lib::Answer(Json(path.string()));
    }
}

} // namespace nivora::sessions
