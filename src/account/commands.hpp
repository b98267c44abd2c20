#pragma once

#include "lib/command.hpp"

#include <vector>

namespace nivora::account {

// Sign-in and the stored session.
lib::Reply account_signup(const lib::Context& context, const lib::Call& call);
lib::Reply account_verify(const lib::Context& context, const lib::Call& call);
lib::Reply account_login(const lib::Context& context, const lib::Call& call);
lib::Reply account_forgot(const lib::Context& context, const lib::Call& call);
lib::Reply account_logout(const lib::Context& context, const lib::Call& call);
lib::Reply account_get(const lib::Context& context, const lib::Call& call);

// Management of the signed-in account; each answers SIGN_IN_FIRST without a stored session.
lib::Reply account_set_name(const lib::Context& context, const lib::Call& call);
lib::Reply account_change_password(const lib::Context& context, const lib::Call& call);
lib::Reply account_devices(const lib::Context& context, const lib::Call& call);
lib::Reply account_revoke_device(const lib::Context& context, const lib::Call& call);
lib::Reply account_delete(const lib::Context& context, const lib::Call& call);

// Every account command, for the command table. Each waits on the account server, so each runs
// on a thread of its own.
std::vector<lib::Command> commands();

} // namespace nivora::account
