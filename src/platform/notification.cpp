#include "platform/notification.hpp"

#include <libnotify/notify.h>

#include <memory>
#include <mutex>

namespace nivora::platform {
namespace {

// libnotify keeps global state without locks of its own; every use goes through this.
std::mutex g_notify_mutex;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

} // namespace

std::string escape_notification_body(std::string_view body)
{
    std::string escaped;
    escaped.reserve(body.size());
    for (char c : body) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

Result<void> show_notification(const NotificationSource& source, const std::string& title,
                               const std::string& body)
{
    std::lock_guard lock(g_notify_mutex);
    const std::string app_name(source.app_name);
    if (!notify_is_initted() && !notify_init(app_name.c_str()))
        return Error{"notifications are unavailable"};
    const std::string escaped = escape_notification_body(body);
    std::unique_ptr<NotifyNotification, ObjectUnref> notification(
        notify_notification_new(title.c_str(), escaped.c_str(), nullptr));
    notify_notification_set_app_name(notification.get(), app_name.c_str());
    notify_notification_set_hint_string(notification.get(), "desktop-entry",
                                        std::string(source.desktop_entry).c_str());
    GError* raw = nullptr;
    if (!notify_notification_show(notification.get(), &raw)) {
        std::unique_ptr<GError, ErrorFree> error(raw);
        return Error{std::string("cannot show the notification: ") +
                     (error ? error->message : "unknown error")};
    }
    return {};
}

} // namespace nivora::platform
