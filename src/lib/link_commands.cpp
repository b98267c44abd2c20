#include "lib/link_commands.hpp"

#include "base/text.hpp"
#include "lib/args.hpp"
#include "platform/spawn.hpp"

namespace nivora::lib {

Reply open_url(const Context&, const Call& call)
{
    std::string url = TRY(arg_string(call, "url"));
    // The exact prefix also keeps the argument from ever starting with "-". A control byte
    // would cut the address short at a NUL or smuggle a second line to the opener.
    if (url.compare(0, 8, "https://") != 0 || has_control_bytes(url))
        return Error{std::string(HTTPS_ONLY)};
    TRY(platform::open_in_browser(url));
    return Answer(Json(nullptr));
}

std::vector<Command> link_commands()
{
    return {{"open_url", open_url}};
}

} // namespace nivora::lib
