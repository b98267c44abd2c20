#include "shell/shell.hpp"
#include "shell/view.hpp"

#include <libnotify/notify.h>

#include <mutex>

namespace nivora::shell {
namespace {

// libnotify keeps global state without locks of its own; every use goes through this.
std::mutex g_notify_mutex;

} // namespace

Plugin notification_plugin()
{
    {
        std::lock_guard lock(g_notify_mutex);
        if (!notify_is_initted()) notify_init(std::string(app_config().product_name).c_str());
    }
    // The page may call none of its commands (the capability grants nothing); the back end
    // shows its reminders through show_notification().
    return Plugin{"notification", {}};
}

Result<void> show_notification(const std::string& title, const std::string& body)
{
    std::lock_guard lock(g_notify_mutex);
    if (!notify_is_initted() && !notify_init(std::string(app_config().product_name).c_str())) {
        return Error{"notifications are unavailable"};
    }
    GObjectPtr<NotifyNotification> notification(
        notify_notification_new(title.c_str(), body.c_str(), nullptr));
    notify_notification_set_app_name(notification.get(),
                                     std::string(app_config().product_name).c_str());
    notify_notification_set_hint_string(notification.get(), "desktop-entry",
                                        std::string(app_config().identifier).c_str());
    GError* raw = nullptr;
    if (!notify_notification_show(notification.get(), &raw)) {
        GErrorPtr error(raw);
        return Error{std::string("cannot show the notification: ") +
                     (error ? error->message : "unknown error")};
    }
    return {};
}

} // namespace nivora::shell
