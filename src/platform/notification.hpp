#pragma once

#include "base/result.hpp"

#include <string>
#include <string_view>

namespace nivora::platform {

// Who the desktop is told a notification comes from.
struct NotificationSource {
    std::string_view app_name;
    std::string_view desktop_entry;
};

// Shows one desktop notification at once through the notification service on the session bus
// (libnotify: no window needed). The body goes out with &, < and > escaped, since servers that
// read body markup would otherwise parse it. Any thread; waits at most libnotify's D-Bus
// time-out, and answers the library's error text when no bus or service answers.
Result<void> show_notification(const NotificationSource& source, const std::string& title,
                               const std::string& body);

// The body as markup-reading servers must receive it.
std::string escape_notification_body(std::string_view body);

} // namespace nivora::platform
