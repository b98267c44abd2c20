#include "platform/notification.hpp"

#include "platform/shared_library.hpp"

#include <libnotify/notify.h>

#include <memory>
#include <mutex>

namespace nivora::platform {
namespace {

// libnotify keeps global state without locks of its own; every use goes through this.
std::mutex g_notify_mutex;

// The functions of libnotify shown notifications need. It is loaded at the first notification,
// not at start: it pulls in gdk-pixbuf and its image libraries, which nothing else here uses.
struct Notify {
    decltype(&notify_is_initted) is_initted;
    decltype(&notify_init) init;
    decltype(&notify_notification_new) notification_new;
    decltype(&notify_notification_set_app_name) set_app_name;
    decltype(&notify_notification_set_hint_string) set_hint_string;
    decltype(&notify_notification_show) show;
    // GLib's, found through libnotify, so that nothing here links GLib at start.
    decltype(&g_object_unref) object_unref;
    decltype(&g_error_free) error_free;
};

Result<Notify> load_notify()
{
    auto library = TRY(SharedLibrary::open("libnotify.so.4"));
    Notify notify{};
    library.bind(notify.is_initted, "notify_is_initted");
    library.bind(notify.init, "notify_init");
    library.bind(notify.notification_new, "notify_notification_new");
    library.bind(notify.set_app_name, "notify_notification_set_app_name");
    library.bind(notify.set_hint_string, "notify_notification_set_hint_string");
    library.bind(notify.show, "notify_notification_show");
    library.bind(notify.object_unref, "g_object_unref");
    library.bind(notify.error_free, "g_error_free");
    TRY(library.bound());
    return notify;
}

// Loaded once per process; the error is why no notification can be shown.
const Result<Notify>& notify_library()
{
    // Never destroyed: a worker may still show a notification while the process exits.
    static const auto* loaded = new Result<Notify>(load_notify());
    return *loaded;
}

struct ObjectUnref {
    const Notify* notify;
    void operator()(gpointer object) const { notify->object_unref(object); }
};
struct ErrorFree {
    const Notify* notify;
    void operator()(GError* error) const { notify->error_free(error); }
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
    const auto& loaded = notify_library();
    if (!loaded) return Error{"notifications are unavailable: " + loaded.error().message};
    const Notify& notify = *loaded;
    std::lock_guard lock(g_notify_mutex);
    const std::string app_name(source.app_name);
    if (!notify.is_initted() && !notify.init(app_name.c_str()))
        return Error{"notifications are unavailable"};
    const std::string escaped = escape_notification_body(body);
    std::unique_ptr<NotifyNotification, ObjectUnref> notification(
        notify.notification_new(title.c_str(), escaped.c_str(), nullptr), ObjectUnref{&notify});
    notify.set_app_name(notification.get(), app_name.c_str());
    notify.set_hint_string(notification.get(), "desktop-entry",
                           std::string(source.desktop_entry).c_str());
    GError* raw = nullptr;
    if (!notify.show(notification.get(), &raw)) {
        std::unique_ptr<GError, ErrorFree> error(raw, ErrorFree{&notify});
        return Error{std::string("cannot show the notification: ") +
                     (error ? error->message : "unknown error")};
    }
    return {};
}

} // namespace nivora::platform
