#include "platform/notification.hpp"

#include "shell/shell.hpp"

namespace nivora::shell {

Plugin notification_plugin()
{
    // The page may call none of its commands (the capability grants nothing); the back end
    // shows its reminders through show_notification().
    return Plugin{"notification", {}};
}

Result<void> show_notification(const std::string& title, const std::string& body)
{
    return platform::show_notification({app_config().product_name, app_config().identifier}, title,
                                       body);
}

} // namespace nivora::shell
