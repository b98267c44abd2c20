/*
 * Carries out the account commands: a handler reads its arguments, talks to the server and turns
 * the outcome into a JSON answer or an error text. The stored credentials are the state that links
 * them: verify and login write them through sign_in and store_session, and later commands read the
 * token back. Commands that need a login mostly go through authed, while logout and account_get
 * build their own requests because they set a timeout and treat failures differently. The table at
 * the end binds each name to its handler.
 */
#include "account/commands.hpp"

#include "account/device.hpp"
#include "account/server.hpp"
#include "account/session.hpp"
#include "base/text.hpp"
#include "lib/app_state.hpp"
#include "lib/args.hpp"
#include "platform/protect.hpp"

#include <optional>
#include <string>
#include <utility>

namespace nivora::account {
namespace {

constexpr std::string_view NO_SESSION_SENT = "O servidor não mandou a sessão.";

// Said before a sign-in is sent when the session could not be kept: the server would create a
// session (and a device) that this copy then loses.
std::string key_file_damaged()
{
    // If the path itself cannot be found, the bare file name stands in, so the message still names
    // a file.
    auto path = platform::key_file_path();
    return "Não consigo guardar a sessão: o arquivo de chave " +
           (path ? path->string() : std::string("secret.key")) + " está danificado.";
}

platform::HttpClient& http_of(const lib::Context& context)
{
    return *context.app.http;
}

// A request without a token: the reply's JSON, or the failure's text.
lib::Reply send_plain(const lib::Context& context, std::string path, Json body)
{
    auto outcome =
        exchange(http_of(context), ServerRequest::make(std::move(path), std::move(body)));
    if (!outcome) return Error{outcome.error().text()};
    return lib::Answer(std::move(outcome).value());
}

// Keeps the session of a sign-in reply and answers its account record. An empty token is no
// session at all, so it is refused like a missing one rather than reported as a sign-in.
lib::Reply store_session(const lib::Context& context, const Json& reply, const std::string& email)
{
    // Comes first because value() below throws on anything that is not an object.
    if (!reply.is_object()) return Error{std::string(NO_SESSION_SENT)};
    // The tests that follow run from left to right, and their order matters: get_ref throws when
    // the member is not a string, so is_string has to come before it.
    auto token = reply.find("token");
    // A token with a control byte could never be sent in a header: no session either.
    if (token == reply.end() || !token->is_string() ||
        token->get_ref<const std::string&>().empty() ||
        has_control_bytes(token->get_ref<const std::string&>())) {
        return Error{std::string(NO_SESSION_SENT)};
    }

    // A reply without an account is still a valid sign-in; the command then answers null.
    Json account = reply.value("account", Json(nullptr));
    // The address typed by the user is only the fallback: when the account record has an email
    // string, that one is stored.
    std::string stored_email = email;
    if (account.is_object()) {
        auto member = account.find("email");
        if (member != account.end() && member->is_string())
            stored_email = member->get<std::string>();
    }
    // The session is stored before anything is answered, so a failure to store makes the whole
    // sign-in an error, although the server has already accepted it.
    TRY(store_credentials(context.app, token->get_ref<const std::string&>(), stored_email));
    return lib::Answer(std::move(account));
}

// Shared by verify and login, whose replies carry a token. The email is passed apart from the body
// because the body is moved into the request before store_session needs the address.
lib::Reply sign_in(const lib::Context& context, std::string path, Json body,
                   const std::string& email)
{
    if (!platform::protect_key_ready()) return Error{key_file_damaged()};
    auto outcome =
        exchange(http_of(context), ServerRequest::make(std::move(path), std::move(body)));
    if (!outcome) return Error{outcome.error().text()};
    return store_session(context, *outcome, email);
}

// Sends a request with the stored token and returns the server's JSON unchanged. Without a login
// it fails before anything is sent. A refusal goes back to the caller as an error and the stored
// session is left alone here, unlike in account_get.
lib::Reply authed(const lib::Context& context, std::string_view path, std::optional<Json> body)
{
    const std::string token = TRY(require_login(context.app));
    return lib::Answer(TRY(authed_request(http_of(context), token, path, std::move(body))));
}

} // namespace

// Creates no session on this machine: the server's reply is passed on, and the credentials are
// stored only by account_verify or account_login.
lib::Reply account_signup(const lib::Context& context, const lib::Call& call)
{
    auto email = TRY(lib::arg_string(call, "email"));
    auto password = TRY(lib::arg_string(call, "password"));
    auto terms = TRY(lib::arg_string(call, "terms"));
    return send_plain(context, "/auth/signup",
                      Json{{"email", email}, {"password", password}, {"terms", terms}});
}

lib::Reply account_verify(const lib::Context& context, const lib::Call& call)
{
    auto email = TRY(lib::arg_string(call, "email"));
    auto code = TRY(lib::arg_string(call, "code"));
    auto password = TRY(lib::arg_optional_string(call, "password"));
    // The password key is always in the body, as an explicit null when the caller gave none.
    Json body{{"code", code},
              {"device", device_name()},
              {"email", email},
              {"password", password ? Json(*password) : Json(nullptr)}};
    return sign_in(context, "/auth/verify", std::move(body), email);
}

lib::Reply account_login(const lib::Context& context, const lib::Call& call)
{
    auto email = TRY(lib::arg_string(call, "email"));
    auto password = TRY(lib::arg_string(call, "password"));
    Json body{{"device", device_name()}, {"email", email}, {"password", password}};
    return sign_in(context, "/auth/login", std::move(body), email);
}

lib::Reply account_forgot(const lib::Context& context, const lib::Call& call)
{
    auto email = TRY(lib::arg_string(call, "email"));
    return send_plain(context, "/auth/forgot", Json{{"email", email}});
}

// The request goes out before the credentials are cleared, because it needs their token. Its own
// timeout limits how long an unreachable server can delay the sign-out.
lib::Reply account_logout(const lib::Context& context, const lib::Call&)
{
    auto credentials = TRY(account_credentials(context.app));
    if (credentials) {
        ServerRequest request;
        request.method = "POST";
        request.path = "/auth/logout";
        request.token = credentials->token;
        request.timeout_ms = LOGOUT_TIMEOUT_MS;
        // Signing out ends the session here whatever the server makes of it.
        (void)exchange(http_of(context), request);
    }
    // Runs even when no credentials were found. Only a failure here, not one of the server's,
    // makes the command fail.
    TRY(clear_credentials(context.app));
    return lib::Answer(Json(nullptr));
}

// Has three kinds of answer besides an error: the server's record, null when there is no session
// or the server no longer accepts it, and an offline record built from the stored email.
lib::Reply account_get(const lib::Context& context, const lib::Call&)
{
    auto credentials = TRY(account_credentials(context.app));
    if (!credentials) return lib::Answer(Json(nullptr));

    ServerRequest request = ServerRequest::make("/me");
    request.token = credentials->token;
    request.timeout_ms = ME_TIMEOUT_MS;
    auto outcome = exchange(http_of(context), request);
    if (outcome) return lib::Answer(std::move(outcome).value());

    const auto& error = outcome.error();
    switch (error.kind) {
    case ServerError::Kind::Unauthorized:
        // Commands run on their own threads, so a new sign-in may have stored another token while
        // this request was under way. Comparing with the token read at the start keeps that newer
        // session from being erased by the refusal of the old one.
        TRY(clear_credentials_if_unchanged(context.app, credentials->stored_token));
        return lib::Answer(Json(nullptr));
    case ServerError::Kind::Refused:
        // A server that is down (a proxy's 502 or 503 above all) must not send the learner
        // to the log-in gate, away from their own study data.
        if (error.status < 500) return Error{error.text()};
        // A 404 has already returned as an error above; a 503 gets here and is answered like a
        // connection that failed.
        [[fallthrough]];
    case ServerError::Kind::Transport:
        break;
    }
    // The credentials stay stored, so the next call tries the server again with the same token.
    return lib::Answer(Json{{"email", credentials->email}, {"offline", true}});
}

lib::Reply account_set_name(const lib::Context& context, const lib::Call& call)
{
    auto name = TRY(lib::arg_string(call, "name"));
    return authed(context, "/auth/profile", Json{{"name", name}});
}

lib::Reply account_change_password(const lib::Context& context, const lib::Call& call)
{
    auto current = TRY(lib::arg_string(call, "current"));
    auto password = TRY(lib::arg_string(call, "password"));
    // The reply's content is dropped: the caller learns only that the change succeeded, or gets
    // the error that TRY returns.
    TRY(authed(context, "/auth/password", Json{{"current", current}, {"password", password}}));
    return lib::Answer(Json(nullptr));
}

lib::Reply account_devices(const lib::Context& context, const lib::Call&)
{
    // No body is passed, which sets this request apart from the others that go through authed.
    return authed(context, "/auth/devices", std::nullopt);
}

lib::Reply account_revoke_device(const lib::Context& context, const lib::Call& call)
{
    auto id = TRY(lib::arg_string(call, "id"));
    TRY(authed(context, "/auth/devices/revoke", Json{{"id", id}}));
    return lib::Answer(Json(nullptr));
}

// The server goes first: if it refuses, for instance over a wrong password, TRY returns before the
// local credentials are touched and the user stays signed in.
lib::Reply account_delete(const lib::Context& context, const lib::Call& call)
{
    auto password = TRY(lib::arg_string(call, "password"));
    TRY(authed(context, "/auth/delete", Json{{"password", password}}));
    // The account is gone on the server; a failed clearing here is reported but not undone there.
    TRY(clear_credentials(context.app));
    return lib::Answer(Json(nullptr));
}

std::vector<lib::Command> commands()
{
    using lib::Runs;
    // The handlers wait on the network, so each has a thread of its own and does not hold up other
    // commands. Two of them can therefore overlap, and code that changes the stored credentials
    // has to allow for that.
    return {
        {"account_get", account_get, Runs::OwnThread},
        {"account_signup", account_signup, Runs::OwnThread},
        {"account_verify", account_verify, Runs::OwnThread},
        {"account_login", account_login, Runs::OwnThread},
        {"account_forgot", account_forgot, Runs::OwnThread},
        {"account_logout", account_logout, Runs::OwnThread},
        {"account_set_name", account_set_name, Runs::OwnThread},
        {"account_change_password", account_change_password, Runs::OwnThread},
        {"account_devices", account_devices, Runs::OwnThread},
        {"account_revoke_device", account_revoke_device, Runs::OwnThread},
        {"account_delete", account_delete, Runs::OwnThread},
    };
}

} // namespace nivora::account
