/*
 * Turns the page's account forms into POST bodies for the /auth endpoints. Login and registration
 * both go through sign_in, which stores the session from the answer and then applies the account's
 * key. The register code and both reset steps go through post_and_drop, which reports success or
 * failure and stores nothing.
 */
#include "account/sign_in.hpp"

#include "account/api_client.hpp"
#include "account/key_commands.hpp"
#include "account/session.hpp"

namespace velmora::account {
namespace {

// Sign-in and registration: the same steps after their own request.
Result<Json> sign_in(commands::Context& ctx, const char* event, const char* path, const Json& body) {
    auto answer = post_auth(ctx.settings, path, body, std::nullopt);
    if (!answer) {
        // Recorded under the caller's event name, so failed logins and failed registrations stay
        // apart in telemetry.
        ctx.telemetry.track(event, "fail", answer.error());
        return err(answer.error());
    }
    // A token that cannot be kept leaves this machine signed out.
    if (auto saved = save_access_token(ctx.host, answer->access_token); !saved) return err(saved.error());
    // Comes after the token check, so no user id is stored for a session whose token could not be
    // saved.
    save_user_id(ctx.host, answer->user.id);
    ctx.telemetry.track(event, "ok");
    // No result is consulted here: the page's answer is the user record from the request above.
    auto_apply_key(ctx);
    return json::write(answer->user);
}

// Replaces a successful answer with null, so the page learns that the step worked but sees nothing
// of the server's body.
Result<Json> post_and_drop(commands::Context& ctx, const char* path, const Json& body) {
    auto answer = post_json(ctx.settings, path, body, std::nullopt);
    if (!answer) return err(answer.error());
    return Json(nullptr);
}

}  // namespace

Result<Json> account_login(commands::Context& ctx, const commands::Args& args) {
    Json body = Json::object();
    // This endpoint takes the e-mail address under "username"; registration sends it under both
    // names.
    body["username"] = args.text("email");
    body["password"] = args.text("password");
    body["remember_me"] = args.boolean("rememberMe");
    return sign_in(ctx, "account_login", "/auth/login", body);
}

Result<Json> account_register(commands::Context& ctx, const commands::Args& args) {
    Json body = Json::object();
    body["email"] = args.text("email");
    body["password"] = args.text("password");
    body["email_code"] = args.text("code");
    body["username"] = args.text("email");
    body["register_source"] = "tray";
    body["turnstile_token"] = args.text("turnstileToken");
    return sign_in(ctx, "account_register", "/auth/register", body);
}

Result<Json> account_send_register_code(commands::Context& ctx, const commands::Args& args) {
    Json body = Json::object();
    body["email"] = args.text("email");
    body["register_source"] = "tray";
    body["turnstile_token"] = args.text("turnstileToken");
    return post_and_drop(ctx, "/auth/send-register-code", body);
}

Result<Json> account_request_password_reset(commands::Context& ctx, const commands::Args& args) {
    Json body = Json::object();
    body["username"] = args.text("email");
    body["email"] = args.text("email");
    return post_and_drop(ctx, "/auth/request-password-reset", body);
}

Result<Json> account_reset_password(commands::Context& ctx, const commands::Args& args) {
    Json body = Json::object();
    body["email"] = args.text("email");
    body["verification_code"] = args.text("code");
    body["new_password"] = args.text("newPassword");
    return post_and_drop(ctx, "/auth/reset-password", body);
}

}  // namespace velmora::account
