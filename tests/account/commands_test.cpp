/*
 * Runs the account commands by name against a scripted local server and checks three things: the
 * answer, the requests that went out, and the two session entries left in the database. The
 * fixture gives each test its own program instance and resets the server it shares with the suite.
 * Most tests sign in or write an entry directly, script a reply for one path, call a command, then
 * read the entries over a separate connection. An absent entry and an empty one are told apart
 * throughout: absent means nothing was ever written, empty means a session was cleared.
 */
#include "account/commands.hpp"
#include "account/device.hpp"
#include "account/server.hpp"
#include "account/session.hpp"
#include "db/connection.hpp"
#include "db/kv.hpp"
#include "platform/protect.hpp"
#include "support/standin_client.hpp"
#include "support/test_app.hpp"
#include "support/test_util.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>

namespace nivora::account {
namespace {

using nivora::test::read_file;

using test::StandIn;
using test::StandInEnvironment;

const std::string EMAIL = "ana@exemplo.com";
const std::string PASSWORD = "senha-boa-1";
// The text expected when a sign-in reply arrives but holds no usable token.
const std::string NO_SESSION_SENT = "O servidor não mandou a sessão.";

// The shape in which the server sends an error; the commands are expected to pass the inner
// message on word for word.
Json error_body(const std::string& message)
{
    return {{"error", {{"message", message}}}};
}

// The back end on a fresh data folder, called by name, beside the suite's stand-in.
class AccountCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server object outlives each test, so rules and accounts left by the previous one
        // have to go first.
        standin.reset();
        platform::forget_protect_keys(); // the key file lives in this test's folder
    }

    // The two session entries as stored, read over a connection of the test's own.
    std::optional<std::string> stored(std::string_view key)
    {
        // Returns nullopt for a key that was never written and "" for one that was cleared. Tests
        // use the difference to prove that a failed sign-in wrote nothing at all.
        auto connection = db::Connection::open(app.home().db_path());
        EXPECT_TRUE(connection) << connection.error().message;
        auto value = db::kv_get(*connection, key);
        EXPECT_TRUE(value) << value.error().message;
        return value ? *value : std::nullopt;
    }
    void store(std::string_view key, const std::string& value)
    {
        // Writes the raw value past the program's own checks, which lets tests plant tokens that a
        // sign-in would not store.
        auto connection = db::Connection::open(app.home().db_path());
        ASSERT_TRUE(connection) << connection.error().message;
        ASSERT_TRUE(db::kv_set(*connection, key, value));
    }
    std::optional<std::string> stored_token() { return stored(db::KV_ACCOUNT_TOKEN); }
    std::optional<std::string> stored_email() { return stored(db::KV_ACCOUNT_EMAIL); }
    // The token as the program reads it.
    std::optional<std::string> session_token()
    {
        auto token = stored_token();
        // An empty entry is a cleared session and is not handed to unprotect().
        if (!token || token->empty()) return std::nullopt;
        return platform::unprotect(*token);
    }

    // Signs in through the real flow of the stand-in.
    void sign_in()
    {
        // The account is seeded directly, then the login command runs for real, so the token is
        // one the server knows and the entry is written by the program itself.
        standin.seed_account(EMAIL, PASSWORD);
        app.ok("account_login", {{"email", EMAIL}, {"password", PASSWORD}});
        ASSERT_TRUE(session_token());
        // Drops the login request, so that later counts cover only what the test itself causes.
        standin.clear_requests();
    }

    // A reference to the suite's one server, while `app` is a new instance per test. Both members
    // are initialized before SetUp() runs.
    StandIn& standin = StandInEnvironment::standin();
    test::TestApp app;
};

// Walks through three kinds of missing session: no entry, an empty entry and an entry that cannot
// be opened. The single request check at the end covers all three.
TEST_F(AccountCommands, AccountGetWithoutSessionAnswersNullAndSendsNothing)
{
    EXPECT_EQ(app.ok("account_get"), nullptr);
    store(db::KV_ACCOUNT_TOKEN, "");
    EXPECT_EQ(app.ok("account_get"), nullptr);
    // A protected value this user's key cannot open is no session either, and is never sent.
    store(db::KV_ACCOUNT_TOKEN,
          "nvp1:f:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    EXPECT_EQ(app.ok("account_get"), nullptr);
    EXPECT_TRUE(standin.requests().empty());
}

TEST_F(AccountCommands, AccountGetKeepsTheSessionUnlessTheTokenIsRefused)
{
    sign_in();
    // The unscripted row compares the server's own /me answer with this record, so it must match
    // in full, models included.
    const Json record{{"email", EMAIL}, {"models", {"claude-haiku-5-5", "claude-sonnet-5-5"}}};
    const Json offline{{"email", EMAIL}, {"offline", true}};
    struct Case {
        const char* name;
        Json rule; // for GET /me; null: the stand-in answers as the server would
        std::optional<Json> answer;
        std::string error;
    };
    // The rows fall into three outcomes: a 2xx reply is returned, with null for a body that is not
    // JSON; a 403 or 404 is an error; a 5xx or a dropped connection gives the offline record. The
    // session has to survive each of them.
    const Case cases[] = {
        {"account record", nullptr, record, ""},
        {"200 not JSON", {{"status", 200}, {"body", "ok"}}, Json(nullptr), ""},
        {"404 with a message",
         {{"status", 404}, {"json", error_body("Não achei.")}},
         std::nullopt,
         "Não achei."},
        {"403 without a message", {{"status", 403}}, std::nullopt, std::string(REFUSED_TEXT)},
        // A server that is down (a proxy's 502 or 503) keeps the learner in their local data.
        {"500 with a message",
         {{"status", 500}, {"json", error_body("Erro interno.")}},
         offline,
         ""},
        {"502 from a proxy", {{"status", 502}, {"body", "<h1>Bad Gateway</h1>"}}, offline, ""},
        {"503", {{"status", 503}}, offline, ""},
        {"connection closed", {{"drop", true}}, offline, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rules here have no "times" limit, so the last row's rule would still answer if it were
        // not removed.
        standin.clear_rules();
        standin.clear_requests();
        if (!c.rule.is_null()) {
            Json rule = c.rule;
            rule["path"] = "/me";
            standin.script(rule);
        }
        if (c.answer) {
            EXPECT_EQ(app.ok("account_get"), *c.answer);
        } else {
            EXPECT_EQ(app.err("account_get"), c.error);
        }
        // Shows that the server really was asked. Without it, an answer made up from local data
        // would pass the offline rows.
        EXPECT_FALSE(standin.requests_to("/me").empty());
        // Checked even where the answer is null, since a null alone would look the same as being
        // signed out.
        EXPECT_TRUE(session_token());
        EXPECT_EQ(stored_email(), EMAIL);
    }
}

// A 401 on /me is the reply that ends the session. Both entries are emptied, not removed, and the
// second call shows that an empty token is not sent again.
TEST_F(AccountCommands, AccountGetClearsTheSessionOnA401)
{
    sign_in();
    standin.script({{"path", "/me"}, {"status", 401}, {"json", error_body("Sessão encerrada.")}});
    EXPECT_EQ(app.ok("account_get"), nullptr);
    EXPECT_EQ(stored_token(), "");
    EXPECT_EQ(stored_email(), "");

    standin.clear_requests();
    EXPECT_EQ(app.ok("account_get"), nullptr);
    EXPECT_TRUE(standin.requests().empty());
}

TEST_F(AccountCommands, AccountGetGivesTheOfflineRecordWhenMeHangs)
{
    sign_in();
    standin.script({{"path", "/me"}, {"hang", true}});
    // The server says nothing here, so the e-mail in this record can only come from the stored
    // entry.
    EXPECT_EQ(app.ok("account_get"), (Json{{"email", EMAIL}, {"offline", true}}));
    EXPECT_TRUE(session_token());
}

TEST_F(AccountCommands, LoginStoresWhatTheReplyCarries)
{
    struct Case {
        const char* name;
        Json rule;                  // for POST /auth/login
        std::optional<Json> answer; // success with this record; else `error`
        std::string error;
        std::string token; // stored on success
        std::string email;
    };
    const Case cases[] = {
        {"token and account",
         {{"json", {{"token", "t1"}, {"account", {{"email", "srv@x.com"}, {"name", "A"}}}}}},
         Json{{"email", "srv@x.com"}, {"name", "A"}},
         "",
         "t1",
         "srv@x.com"},
        {"no account", {{"json", {{"token", "t2"}}}}, Json(nullptr), "", "t2", "typed@x.com"},
        {"account without e-mail",
         {{"json", {{"token", "t3"}, {"account", {{"name", "B"}}}}}},
         Json{{"name", "B"}},
         "",
         "t3",
         "typed@x.com"},
        {"account is not an object",
         {{"json", {{"token", "t4"}, {"account", "x"}}}},
         Json("x"),
         "",
         "t4",
         "typed@x.com"},
        {"numeric token",
         {{"json", {{"token", 5}, {"account", {{"email", "a@b"}}}}}},
         std::nullopt,
         NO_SESSION_SENT,
         "",
         ""},
        {"body not JSON", {{"body", "<html></html>"}}, std::nullopt, NO_SESSION_SENT, "", ""},
        {"no body", {{"status", 204}}, std::nullopt, NO_SESSION_SENT, "", ""},
        // An empty token is no session: it must not be reported as a sign-in.
        {"empty token",
         {{"json", {{"token", ""}, {"account", {{"email", "a@b"}}}}}},
         std::nullopt,
         NO_SESSION_SENT,
         "",
         ""},
        {"refused",
         {{"status", 401}, {"json", error_body("E-mail ou senha incorretos.")}},
         std::nullopt,
         "E-mail ou senha incorretos.",
         "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from an earlier session, so a failed login can be shown to leave it
        // alone and a successful one to replace both entries.
        store(db::KV_ACCOUNT_TOKEN, "earlier");
        store(db::KV_ACCOUNT_EMAIL, "earlier@x.com");
        Json rule = c.rule;
        rule["path"] = "/auth/login";
        // Used up by this row's single login, so it cannot answer for the next row.
        rule["times"] = 1;
        if (!rule.contains("status")) rule["status"] = 200;
        standin.script(rule);

        const Json args{{"email", "typed@x.com"}, {"password", "p"}};
        if (c.answer) {
            EXPECT_EQ(app.ok("account_login", args), *c.answer);
            // Read through unprotect(), because the entry itself does not hold "t1" in plain.
            EXPECT_EQ(session_token(), c.token);
            EXPECT_EQ(stored_email(), c.email);
        } else {
            EXPECT_EQ(app.err("account_login", args), c.error);
            // Compared in raw form: the entry must be the very text planted above, not a rewritten
            // copy.
            EXPECT_EQ(stored_token(), "earlier");
            EXPECT_EQ(stored_email(), "earlier@x.com");
        }
    }
}

TEST_F(AccountCommands, StoredTokenIsProtectedAndAPlainOneStillWorks)
{
    sign_in();
    const std::string token = *session_token();
    const std::string text = *stored_token();
    EXPECT_NE(text, token);
    // Being different is not enough, as the token could still sit inside a longer text; the search
    // rules that out.
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_TRUE(platform::is_protected(text));

    // A token written in plain, as an older copy of the program left it.
    const std::string plain = standin.sign_in_elsewhere(EMAIL, "linux antigo")["token"];
    store(db::KV_ACCOUNT_TOKEN, plain);
    standin.clear_requests();
    // The plain token belongs to a real second sign-in to the same account, so the server accepts
    // it and answers with the account.
    EXPECT_EQ(app.ok("account_get")["email"], EMAIL);
    auto requests = standin.requests_to("/me");
    ASSERT_EQ(requests.size(), 1u);
    // The plain value must reach the server exactly as stored, with no attempt to open it as a
    // protected one.
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + plain);
}

TEST_F(AccountCommands, RequestsCarryExactlyTheArguments)
{
    // Neither rule has a "times" limit, so both hold for the whole table. The token is fixed as
    // "tok-9" so that the bearer header can be compared literally.
    standin.script({{"path", "/auth/login"},
                    {"status", 200},
                    {"json", {{"token", "tok-9"}, {"account", {{"email", EMAIL}}}}}});
    // Scripted because a 401 on /me would clear the session, and the account_delete row after it
    // still needs its bearer token.
    standin.script({{"path", "/me"}, {"status", 200}, {"json", {{"email", EMAIL}}}});
    const std::string device = device_name();
    struct Case {
        const char* command;
        Json args;
        const char* method;
        const char* path;
        std::string body;
        bool bearer;
    };
    // Row order matters. account_login stores the token that the bearer rows below it send, and
    // account_delete comes last because an accepted one ends the session. Bodies are compared as
    // text, so key order counts, spaces inside values must survive, and an omitted password is
    // sent as null.
    const Case cases[] = {
        {"account_signup",
         {{"email", " a@b "}, {"password", "p w"}, {"terms", "2026-10-29"}},
         "POST",
         "/auth/signup",
         R"({"email":" a@b ","password":"p w","terms":"2026-10-29"})",
         false},
        {"account_verify",
         {{"email", "a@b"}, {"code", "123456"}},
         "POST",
         "/auth/verify",
         R"({"code":"123456","device":")" + device + R"(","email":"a@b","password":null})",
         false},
        {"account_verify",
         {{"email", "a@b"}, {"code", "123456"}, {"password", "nova senha"}},
         "POST",
         "/auth/verify",
         R"({"code":"123456","device":")" + device + R"(","email":"a@b","password":"nova senha"})",
         false},
        {"account_forgot", {{"email", "a@b"}}, "POST", "/auth/forgot", R"({"email":"a@b"})", false},
        {"account_login",
         {{"email", EMAIL}, {"password", "p"}},
         "POST",
         "/auth/login",
         R"({"device":")" + device + R"(","email":")" + EMAIL + R"(","password":"p"})",
         false},
        {"account_set_name",
         {{"name", "  Ana  Maria "}},
         "POST",
         "/auth/profile",
         R"({"name":"  Ana  Maria "})",
         true},
        {"account_change_password",
         {{"current", "a"}, {"password", "b"}},
         "POST",
         "/auth/password",
         R"({"current":"a","password":"b"})",
         true},
        {"account_devices", Json::object(), "GET", "/auth/devices", "", true},
        {"account_revoke_device",
         {{"id", "dev_1"}},
         "POST",
         "/auth/devices/revoke",
         R"({"id":"dev_1"})",
         true},
        {"account_get", Json::object(), "GET", "/me", "", true},
        {"account_delete",
         {{"password", "x y"}},
         "POST",
         "/auth/delete",
         R"({"password":"x y"})",
         true},
    };
    // The reply is ignored, since only the outgoing request is under test. Exactly one request per
    // command also rules out a hidden second call.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        standin.clear_requests();
        (void)app.call(c.command, c.args);
        auto requests = standin.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, c.method);
        EXPECT_EQ(requests[0].path, c.path);
        EXPECT_EQ(requests[0].body, c.body);
        // A command without a body must not claim a content type.
        EXPECT_EQ(requests[0].header("Content-Type"),
                  c.body.empty() ? std::nullopt : std::optional<std::string>("application/json"));
        EXPECT_EQ(requests[0].header("Authorization"),
                  c.bearer ? std::optional<std::string>("Bearer tok-9") : std::nullopt);
    }
}

TEST_F(AccountCommands, ManagementWithoutSessionAnswersSignInFirstAndSendsNothing)
{
    const std::pair<const char*, Json> calls[] = {
        {"account_set_name", {{"name", "A"}}},
        {"account_change_password", {{"current", "a"}, {"password", "b"}}},
        {"account_devices", Json::object()},
        {"account_revoke_device", {{"id", "d"}}},
        {"account_delete", {{"password", "p"}}},
    };
    // The absent state has to come first: store() can write an empty entry but cannot take one
    // away again.
    for (const auto& stored_value :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        if (stored_value) store(db::KV_ACCOUNT_TOKEN, *stored_value);
        for (const auto& [command, args] : calls) {
            SCOPED_TRACE(command);
            EXPECT_EQ(app.err(command, args), SIGN_IN_FIRST);
        }
    }
    EXPECT_TRUE(standin.requests().empty());
}

// Signed in beforehand, so the refusals can only come from the arguments. The first call lacks a
// key, the second has a number where text is expected, and each message names both the argument
// and the command.
TEST_F(AccountCommands, BadArgumentsSendNothing)
{
    sign_in();
    EXPECT_EQ(
        app.err("account_set_name"),
        "invalid args `name` for command `account_set_name`: command account_set_name missing "
        "required key name");
    EXPECT_EQ(app.err("account_login", {{"email", EMAIL}, {"password", 5}}),
              "invalid args `password` for command `account_login`: invalid type: integer `5`, "
              "expected a string");
    EXPECT_TRUE(standin.requests().empty());
    EXPECT_TRUE(session_token());
}

TEST_F(AccountCommands, DeleteClearsTheSessionOnlyWhenTheServerAccepts)
{
    sign_in();
    // The raw entry is kept for comparison, so even protecting the same token again would show up
    // as a change.
    const auto token_before = stored_token();
    EXPECT_EQ(app.err("account_delete", {{"password", "errada"}}), "Senha incorreta.");
    EXPECT_EQ(stored_token(), token_before);
    EXPECT_EQ(stored_email(), EMAIL);

    EXPECT_EQ(app.ok("account_delete", {{"password", PASSWORD}}), nullptr);
    EXPECT_EQ(stored_token(), "");
    EXPECT_EQ(stored_email(), "");
    // Confirms the deletion on the server's side as well; the local entries alone would not show
    // it.
    EXPECT_TRUE(standin.state()["account"]["accounts"].empty());

    standin.clear_requests();
    // From here the program behaves as signed out: account_get gives null, the management command
    // refuses, and neither sends anything.
    EXPECT_EQ(app.ok("account_get"), nullptr);
    EXPECT_EQ(app.err("account_devices"), SIGN_IN_FIRST);
    EXPECT_TRUE(standin.requests().empty());
}

// The counterpart of the 401 test for account_get. Here the same status is only reported, and the
// session stays until /me itself refuses it.
TEST_F(AccountCommands, RefusedSessionDuringRevokeKeepsTheToken)
{
    sign_in();
    standin.script({{"path", "/auth/devices/revoke"},
                    {"status", 401},
                    {"json", error_body("Sessão encerrada.")}});
    EXPECT_EQ(app.err("account_revoke_device", {{"id", "dev_x"}}), "Sessão encerrada.");
    EXPECT_TRUE(session_token());
    EXPECT_EQ(stored_email(), EMAIL);
}

TEST_F(AccountCommands, LogoutAlwaysClearsTheSession)
{
    // Accepted: the server forgets the token too.
    sign_in();
    // The server's own token list is checked below too, because clearing the local entries would
    // not prove that the session ended there.
    EXPECT_EQ(app.ok("account_logout"), nullptr);
    EXPECT_EQ(stored_token(), "");
    EXPECT_EQ(stored_email(), "");
    EXPECT_TRUE(standin.state()["account"]["tokens"].empty());
    auto requests = standin.requests_to("/auth/logout");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);

    // Refused, or no reply at all.
    for (const Json& rule : {Json{{"status", 500}}, Json{{"status", 401}}, Json{{"drop", true}}}) {
        SCOPED_TRACE(rule.dump());
        // The pass before has signed out, so each rule needs a new session to act on.
        sign_in();
        Json scripted = rule;
        scripted["path"] = "/auth/logout";
        // Limits the rule to this pass, so that each later logout meets its own reply.
        scripted["times"] = 1;
        standin.script(scripted);
        EXPECT_EQ(app.ok("account_logout"), nullptr);
        EXPECT_EQ(stored_token(), "");
        EXPECT_EQ(stored_email(), "");
    }

    // Nothing stored: nothing sent, and both entries written empty.
    standin.clear_requests();
    EXPECT_EQ(app.ok("account_logout"), nullptr);
    EXPECT_TRUE(standin.requests().empty());
    EXPECT_EQ(stored_token(), "");
}

// Sign-out used to wait for ever on a server that accepts the connection and never answers.
TEST_F(AccountCommands, LogoutFromAHangingServerEndsAndClears)
{
    sign_in();
    standin.script({{"path", "/auth/logout"}, {"hang", true}});
    // The command still reports success: signing out here does not depend on the server's consent.
    EXPECT_EQ(app.ok("account_logout"), nullptr);
    EXPECT_EQ(stored_token(), "");
    EXPECT_EQ(stored_email(), "");
}

// Log-in used to wait for ever on a server that accepts the connection and never answers.
TEST_F(AccountCommands, LoginToAHangingServerGivesTheTransportText)
{
    standin.script({{"path", "/auth/login"}, {"hang", true}});
    EXPECT_EQ(app.err("account_login", {{"email", EMAIL}, {"password", PASSWORD}}), TRANSPORT_TEXT);
    // Absent rather than empty, so the failed login wrote no entry at all.
    EXPECT_EQ(stored_token(), std::nullopt);
}

TEST_F(AccountCommands, ATokenWithALineBreakIsNeverSent)
{
    // A line break would end the Authorization header early and turn the rest into a header of its
    // own, so such a token must not go out.
    store(db::KV_ACCOUNT_TOKEN, "abc\r\nX-Injected: 1");
    store(db::KV_ACCOUNT_EMAIL, EMAIL);
    // The three commands treat it as they do an unreachable server: an error, the offline record
    // and a local sign-out. The request list is checked after all of them.
    EXPECT_EQ(app.err("account_devices"), TRANSPORT_TEXT);
    EXPECT_EQ(app.ok("account_get"), (Json{{"email", EMAIL}, {"offline", true}}));
    EXPECT_EQ(app.ok("account_logout"), nullptr);
    EXPECT_TRUE(standin.requests().empty());
    EXPECT_EQ(stored_token(), "");
}

TEST_F(AccountCommands, ServerUnreachableGivesTheTransportText)
{
    // A closed port on this machine: connection refused at once.
    test::ScopedEnv closed("NIVORA_SERVER", "http://127.0.0.1:1");
    EXPECT_EQ(app.err("account_signup", {{"email", "a@b"}, {"password", "p"}, {"terms", "t"}}),
              TRANSPORT_TEXT);
    EXPECT_EQ(app.err("account_forgot", {{"email", "a@b"}}), TRANSPORT_TEXT);
}

TEST_F(AccountCommands, SignupAnswersTheReplyAsItCame)
{
    // A 204 has no body, and the command answers null for it. The limit of one use lets the 409
    // rule below answer the second call.
    standin.script({{"path", "/auth/signup"}, {"status", 204}, {"times", 1}});
    EXPECT_EQ(app.ok("account_signup",
                     {{"email", "a@b.c"}, {"password", PASSWORD}, {"terms", "2026-10-29"}}),
              nullptr);
    standin.script({{"path", "/auth/signup"},
                    {"status", 409},
                    {"json", error_body("Já existe.")},
                    {"times", 1}});
    EXPECT_EQ(app.err("account_signup",
                      {{"email", "a@b.c"}, {"password", PASSWORD}, {"terms", "2026-10-29"}}),
              "Já existe.");
    // Signing up opens no session by itself, so neither outcome may leave a token.
    EXPECT_EQ(stored_token(), std::nullopt);
}

// A server answering sign-in with a token it could never be sent back in a header used to get
// it stored; every later account command then failed with the transport text.
TEST_F(AccountCommands, SignInWithAControlByteInTheTokenStoresNothing)
{
    // The nul row gives its length, 3 + 1 + 3 = 7, because a string built from the bare literal
    // would end at "abc" and test an ordinary token.
    const std::pair<const char*, std::string> tokens[] = {
        {"carriage return and line feed", "abc\r\nX-Injected: 1"},
        {"line feed", "abc\ndef"},
        {"nul", std::string("abc\0def", 7)},
        {"tab", "abc\tdef"},
        {"other control byte", "abc\x01"},
        {"delete", "abc\x7f"},
    };
    for (const auto& [name, token] : tokens) {
        SCOPED_TRACE(name);
        standin.script({{"path", "/auth/login"},
                        {"times", 1},
                        {"status", 200},
                        {"json", {{"token", token}, {"account", {{"email", EMAIL}}}}}});
        EXPECT_EQ(app.err("account_login", {{"email", EMAIL}, {"password", PASSWORD}}),
                  NO_SESSION_SENT);
        // Nothing is stored beforehand, so an absent entry shows that not even an empty value was
        // written, for the token or for the e-mail.
        EXPECT_EQ(stored_token(), std::nullopt);
        EXPECT_EQ(stored_email(), std::nullopt);
    }
}

// With a damaged key file the code was spent and the server made a session (and a device) that
// the client then failed to keep.
TEST_F(AccountCommands, DamagedKeyFileIsReportedBeforeAnySignInIsSent)
{
    const auto key_file = app.home().config_home() / "app.nivora.desktop" / "secret.key";
    ASSERT_TRUE(platform::protect_key_ready()); // makes this folder's key file
    ASSERT_TRUE(std::filesystem::exists(key_file));
    // Leaves five bytes where a key should be.
    std::ofstream(key_file, std::ios::binary | std::ios::trunc) << "short";
    // Without this the key already held in memory would be used and the damaged file would go
    // unnoticed.
    platform::forget_protect_keys();
    // The login would succeed if it were sent, so the error can only come from the check made
    // before sending.
    standin.seed_account(EMAIL, PASSWORD);
    standin.clear_requests();

    const std::string damaged = "Não consigo guardar a sessão: o arquivo de chave " +
                                key_file.string() + " está danificado.";
    EXPECT_EQ(app.err("account_login", {{"email", EMAIL}, {"password", PASSWORD}}), damaged);
    EXPECT_EQ(app.err("account_verify", {{"email", EMAIL}, {"code", "123456"}}), damaged);
    // Both commands are covered: neither the password nor the one-time code may leave the machine
    // while its session could not be kept.
    EXPECT_TRUE(standin.requests().empty());
    EXPECT_EQ(stored_token(), std::nullopt);
    EXPECT_EQ(read_file(key_file), "short"); // left for the user: other values may need it
}

// A refused token must not clear a newer session that replaced it meanwhile (here: one signed
// in while /me was on its way, as a second copy of the program would).
TEST_F(AccountCommands, RefusedOldTokenLeavesANewerSessionInPlace)
{
    sign_in();
    const auto old_token = stored_token();
    // The refusal comes 3 seconds late, which leaves time for the second login, and it is used
    // once so that it meets only the first /me.
    standin.script({{"path", "/me"},
                    {"delay_ms", 3000},
                    {"status", 401},
                    {"json", error_body("Sessão encerrada.")},
                    {"times", 1}});
    std::promise<lib::Reply> answer;
    lib::Call call;
    call.name = "account_get";
    // Called without waiting, unlike app.ok(), so the test can go on while the reply is
    // outstanding.
    ASSERT_TRUE(app.backend().invoke(
        std::move(call), [&](lib::Reply reply) { answer.set_value(std::move(reply)); }));
    // Once the server has the request, it is certain to carry the old token. Logging in sooner
    // could let /me go out with the new one.
    ASSERT_TRUE(test::wait_until([&] { return !standin.requests_to("/me").empty(); }));

    app.ok("account_login", {{"email", EMAIL}, {"password", PASSWORD}});
    const auto new_token = stored_token();
    // If both sign-ins left the same text, the final comparison could not tell a kept session from
    // an untouched one.
    ASSERT_NE(new_token, old_token);
    auto future = answer.get_future();
    // The late 401 has been dealt with once this reply is in, so the entries are read after the
    // moment they could have been cleared.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(stored_token(), new_token);
    EXPECT_EQ(stored_email(), EMAIL);
}

// 48 account calls against a server that never answered held the shared command pool and kept
// a following settings_get waiting for 18 s.
TEST_F(AccountCommands, SettingsGetAnswersBehindAHundredHangingAccountCalls)
{
    sign_in();
    constexpr int HANGING = 100;
    // The long request limit (30 s): no account call can end by itself during the check.
    standin.script({{"path", "/auth/devices"}, {"hang", true}});
    std::atomic<int> answered{0};
    for (int i = 0; i < HANGING; ++i) {
        lib::Call call;
        call.name = "account_devices";
        ASSERT_TRUE(app.backend().invoke(std::move(call), [&](lib::Reply) { ++answered; }));
    }
    // settings_get is sent only when all 100 requests are at the server, so it really does stand
    // behind them and cannot slip in first.
    ASSERT_TRUE(
        test::wait_until([&] { return standin.requests_to("/auth/devices").size() == HANGING; },
                         std::chrono::seconds(20)));

    std::promise<lib::Reply> answer;
    lib::Call call;
    call.name = "settings_get";
    ASSERT_TRUE(app.backend().invoke(
        std::move(call), [&](lib::Reply reply) { answer.set_value(std::move(reply)); }));
    auto future = answer.get_future();
    // An answer within this limit must come while the account calls still hang; waiting for them
    // to give up would take longer.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(future.get().ok());
    EXPECT_EQ(answered.load(), 0); // every account call was still waiting on the server

    standin.reset(); // lets the hanging replies go
    // The callbacks write to the local `answered`, so the test waits for all 100 before that
    // variable goes out of scope.
    EXPECT_TRUE(
        test::wait_until([&] { return answered.load() == HANGING; }, std::chrono::seconds(40)));
}

} // namespace
} // namespace nivora::account
