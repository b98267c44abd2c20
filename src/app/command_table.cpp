#include "app/command_table.hpp"

#include "account/commands.hpp"
#include "lib/link_commands.hpp"
#include "lib/settings_commands.hpp"

namespace nivora::app {

std::span<const lib::Command> command_table()
{
    static const lib::Command table[] = {
        {"settings_get", lib::settings_get},
        {"settings_save", lib::settings_save},
        {"open_url", lib::open_url},
        {"account_get", account::account_get},
        {"account_signup", account::account_signup},
        {"account_verify", account::account_verify},
        {"account_login", account::account_login},
        {"account_forgot", account::account_forgot},
        {"account_logout", account::account_logout},
        {"account_set_name", account::account_set_name},
        {"account_change_password", account::account_change_password},
        {"account_devices", account::account_devices},
        {"account_revoke_device", account::account_revoke_device},
        {"account_delete", account::account_delete},
    };
    return table;
}

} // namespace nivora::app
