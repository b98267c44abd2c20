// The account commands as the page meets them: the headless host, a data folder of its own and
// the stand-in server.

#include "account/device.hpp"
#include "account/session.hpp"
#include "db/connection.hpp"
#include "db/kv.hpp"
#include "support/headless.hpp"
#include "support/standin_client.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

namespace nivora::account {
namespace {

using test::StandIn;
using test::StandInEnvironment;

const std::string SIGNUP_EMAIL = "bia@exemplo.com";

class HeadlessAccount : public ::testing::Test {
protected:
    void SetUp() override { standin.reset(); }

    Json run(const std::string& command, const Json& args = Json::object())
    {
        return nivora::test::run_one(command, args);
    }
    Json ok(const std::string& command, const Json& args = Json::object())
    {
        return nivora::test::run_ok(command, args);
    }
    std::string err(const std::string& command, const Json& args = Json::object())
    {
        return nivora::test::run_err(command, args);
    }

    // Reads the database directly, without going through a command. A failed read also gives
    // nullopt, but it marks the test as failed as well.
    std::optional<std::string> stored(std::string_view key)
    {
        auto connection = db::Connection::open(home.db_path());
        EXPECT_TRUE(connection) << connection.error().message;
        auto value = db::kv_get(*connection, key);
        EXPECT_TRUE(value) << value.error().message;
        return value ? *value : std::nullopt;
    }

    // A missing code fails the test without stopping it; the caller goes on with "".
    std::string code_for(const std::string& email)
    {
        auto code = standin.code_for(email);
        EXPECT_TRUE(code) << "no code was sent to " << email;
        return code.value_or("");
    }

    // The token the stand-in issued last.
    std::string server_token()
    {
        // back() needs an element, so an empty list gives "", which the caller has to check for.
        Json tokens = standin.state()["account"]["tokens"];
        return tokens.empty() ? "" : tokens.back()["token"].get<std::string>();
    }

    StandIn& standin = StandInEnvironment::standin();
    test::TempHome home;
};

TEST_F(HeadlessAccount, SignUpConfirmAndStaySignedIn)
{
    const Json signup{
        {"email", SIGNUP_EMAIL}, {"password", "primeira-senha"}, {"terms", "2026-10-29"}};
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(ok("account_signup", signup), (Json{{"sent", true}}));
    // The bad code is tried before the good one: once a sign-in has stored a token, the nullopt
    // check below could no longer show that a refused code stores nothing.
    EXPECT_EQ(err("account_verify", {{"email", SIGNUP_EMAIL}, {"code", "000000x"}}),
              "Código inválido ou vencido.");
    EXPECT_EQ(stored(db::KV_ACCOUNT_TOKEN), std::nullopt);

    // Compared as a whole, so an extra member or another order of the models fails the test.
    const Json record{{"email", SIGNUP_EMAIL},
                      {"models", {"claude-haiku-5-5", "claude-sonnet-5-5"}}};
    EXPECT_EQ(ok("account_verify", {{"email", SIGNUP_EMAIL}, {"code", code_for(SIGNUP_EMAIL)}}),
              record);
    EXPECT_EQ(ok("account_get"), record);

    // Never the token in clear, and the device announced itself by this machine's name.
    const std::string token = server_token();
    // An empty token would spoil the search below: find("") matches at position 0, which would
    // look like a token stored in clear.
    ASSERT_FALSE(token.empty());
    const auto stored_token = stored(db::KV_ACCOUNT_TOKEN);
    ASSERT_TRUE(stored_token);
    EXPECT_EQ(stored_token->find(token), std::string::npos);
    EXPECT_EQ(stored(db::KV_ACCOUNT_EMAIL), SIGNUP_EMAIL);
    EXPECT_EQ(standin.state()["account"]["tokens"].back()["device"], device_name());

    EXPECT_EQ(ok("account_logout"), nullptr);
    // Signing out leaves empty text under both keys. So stored gives "" here, but nullopt before
    // the first sign-in.
    EXPECT_EQ(stored(db::KV_ACCOUNT_TOKEN), "");
    EXPECT_EQ(stored(db::KV_ACCOUNT_EMAIL), "");
    EXPECT_TRUE(standin.state()["account"]["tokens"].empty());
    EXPECT_EQ(ok("account_get"), nullptr);

    EXPECT_EQ(err("account_login", {{"email", SIGNUP_EMAIL}, {"password", "outra"}}),
              "E-mail ou senha incorretos.");
    EXPECT_EQ(ok("account_login", {{"email", SIGNUP_EMAIL}, {"password", "primeira-senha"}}),
              record);
    EXPECT_EQ(ok("account_get"), record);
}

// The reset uses the same account_verify command as the sign-up; what differs is the password sent
// beside the code.
TEST_F(HeadlessAccount, ForgotPasswordThenResetSignsIn)
{
    standin.seed_account(SIGNUP_EMAIL, "esquecida-1");
    EXPECT_EQ(ok("account_forgot", {{"email", SIGNUP_EMAIL}}), (Json{{"sent", true}}));
    const Json reset{
        {"email", SIGNUP_EMAIL}, {"code", code_for(SIGNUP_EMAIL)}, {"password", "lembrada-22"}};
    EXPECT_EQ(ok("account_verify", reset)["email"], SIGNUP_EMAIL);
    EXPECT_EQ(ok("account_get")["email"], SIGNUP_EMAIL);

    EXPECT_EQ(ok("account_logout"), nullptr);
    // The old password must be refused too: the new one working would not by itself show that the
    // old one was replaced.
    EXPECT_EQ(err("account_login", {{"email", SIGNUP_EMAIL}, {"password", "esquecida-1"}}),
              "E-mail ou senha incorretos.");
    EXPECT_EQ(ok("account_login", {{"email", SIGNUP_EMAIL}, {"password", "lembrada-22"}})["email"],
              SIGNUP_EMAIL);
}

TEST_F(HeadlessAccount, ManageTheAccount)
{
    standin.seed_account(SIGNUP_EMAIL, "senha-antiga");
    // Signed in before this computer, so that the list below holds two devices; the id kept here
    // tells them apart.
    const std::string other_id = standin.sign_in_elsewhere(SIGNUP_EMAIL, "linux notebook")["id"];
    ok("account_login", {{"email", SIGNUP_EMAIL}, {"password", "senha-antiga"}});

    const Json renamed = ok("account_set_name", {{"name", " Bia Souza "}});
    // The spaces around the name must come back untouched, both in this reply and in the later
    // account_get.
    EXPECT_EQ(renamed["name"], " Bia Souza ");
    EXPECT_EQ(renamed["email"], SIGNUP_EMAIL);
    EXPECT_EQ(ok("account_get")["name"], " Bia Souza ");

    Json devices = ok("account_devices")["devices"];
    ASSERT_EQ(devices.size(), 2u);
    for (const Json& device : devices) {
        // For the other device the right side is false, for this computer it is true, so a flag
        // that is the same on both entries fails.
        EXPECT_EQ(device["current"], device["id"] != other_id) << device.dump();
        EXPECT_TRUE(device["used_at"].is_number_integer());
    }

    EXPECT_EQ(ok("account_revoke_device", {{"id", other_id}}), nullptr);
    // The same call again: the device is already gone, so this must be an error and not a second
    // success.
    EXPECT_EQ(err("account_revoke_device", {{"id", other_id}}),
              "Esse computador não está mais na conta.");
    EXPECT_EQ(ok("account_devices")["devices"].size(), 1u);

    // A password change keeps this computer signed in.
    standin.sign_in_elsewhere(SIGNUP_EMAIL, "linux outro");
    EXPECT_EQ(err("account_change_password", {{"current", "errada"}, {"password", "senha-nova-1"}}),
              "A senha atual não confere.");
    EXPECT_EQ(
        ok("account_change_password", {{"current", "senha-antiga"}, {"password", "senha-nova-1"}}),
        nullptr);
    // Two devices were signed in before the change, this one and "linux outro". A count of 1 means
    // the other was signed out, and the command working at all shows that this computer's session
    // still holds.
    EXPECT_EQ(ok("account_devices")["devices"].size(), 1u);

    EXPECT_EQ(err("account_delete", {{"password", "senha-antiga"}}), "Senha incorreta.");
    // A refused deletion must leave the local session in place; the accepted one below blanks both
    // keys, as signing out does.
    EXPECT_NE(stored(db::KV_ACCOUNT_TOKEN), "");
    EXPECT_EQ(ok("account_delete", {{"password", "senha-nova-1"}}), nullptr);
    EXPECT_EQ(stored(db::KV_ACCOUNT_TOKEN), "");
    EXPECT_EQ(stored(db::KV_ACCOUNT_EMAIL), "");
    EXPECT_EQ(ok("account_get"), nullptr);
    EXPECT_EQ(err("account_devices"), SIGN_IN_FIRST);
}

// Signing in through the commands does not store the token in clear, as the sign-up test checks.
// Here the stored value is the bare token, and it has to be accepted as well.
TEST_F(HeadlessAccount, APlainTokenWrittenByHandStillWorks)
{
    const std::string token =
        standin.seed_account(SIGNUP_EMAIL, "qualquer-1", "linux antigo")["token"];
    {
        // The host has not run yet: let it create its database, then write into it.
        ok("account_get");
        // The connection lives in this inner block, so it is gone before the next command opens
        // the same database.
        auto connection = db::Connection::open(home.db_path());
        ASSERT_TRUE(connection);
        ASSERT_TRUE(db::kv_set(*connection, db::KV_ACCOUNT_TOKEN, token));
        ASSERT_TRUE(db::kv_set(*connection, db::KV_ACCOUNT_EMAIL, SIGNUP_EMAIL));
    }
    EXPECT_EQ(ok("account_get")["email"], SIGNUP_EMAIL);
    // The stored token was issued for the seeded device, the first in the list, so that entry has
    // to be the current one.
    EXPECT_EQ(ok("account_devices")["devices"][0]["current"], true);
}

TEST_F(HeadlessAccount, ManagementWithoutSessionSendsNothing)
{
    EXPECT_EQ(err("account_devices"), SIGN_IN_FIRST);
    EXPECT_EQ(err("account_delete", {{"password", "x"}}), SIGN_IN_FIRST);
    // The error text alone would not tell whether the server was asked first; the empty request
    // log does.
    EXPECT_TRUE(standin.requests().empty());
}

} // namespace
} // namespace nivora::account
