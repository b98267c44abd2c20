#pragma once

#include "base/unicode.hpp"

#include <functional>
#include <optional>
#include <string>

namespace nivora::account {

// Where the host name comes from, in the order tried. Each source gives nullopt when it has
// nothing (missing, unreadable or not valid UTF-8); tests swap them for their own.
struct HostNameSources {
    std::function<std::optional<std::string>()> hostname_file; // the whole of /etc/hostname
    std::function<std::optional<std::string>()> computer_name; // $COMPUTERNAME
    std::function<std::string()> hostname_program; // `hostname`'s output, invalid bytes replaced
};

HostNameSources system_host_name_sources();

// "linux", one space, the host name of the first source that yields text, trimmed of Unicode
// white space. May run `hostname` and wait for it.
std::string device_name(const HostNameSources& sources);
std::string device_name();

// The UTF-8 helpers the sources use, from base.
using nivora::is_valid_utf8;
using nivora::utf8_lossy;

} // namespace nivora::account
