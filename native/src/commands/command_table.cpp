// The commands the page can call. A subsystem adds a command by adding its
// entry here; the body lives with the subsystem.
#include "account/account_status.hpp"
#include "account/api_keys.hpp"
#include "account/key_commands.hpp"
#include "account/plans_payments.hpp"
#include "account/session_commands.hpp"
#include "account/sign_in.hpp"
#include "account/usage_billing.hpp"
#include "commands/dispatcher.hpp"
#include "commands/shell_commands.hpp"
#include "feishu/bridge.hpp"
#include "feishu/config.hpp"
#include "feedback/feedback.hpp"
#include "manifest/catalogue.hpp"
#include "plugin_install/install.hpp"
#include "state/system_helpers.hpp"
#include "updater/update_check.hpp"
#include "updater/update_install.hpp"

namespace velmora::commands {

namespace {

// Keeps no copy of the setting: each call asks the state helper again through the host.
Result<Json> telemetry_get_enabled(Context& ctx, const Args&) { return Json(state::is_telemetry_enabled(ctx.host)); }

Result<Json> telemetry_set_enabled(Context& ctx, const Args& args) {
    // The argument can be read unchecked because the table declares "enabled" as a required Bool:
    // read_args has already refused a call where it is missing or has another type. The key must
    // be spelled as in the table, or the lookup in Args throws and the page gets a "failed"
    // answer.
    state::set_telemetry_enabled(ctx.host, args.boolean("enabled"));
    return Json(nullptr);
}

}  // namespace

// Dispatcher::find walks this list from the top and takes the first exact name, so a second entry
// with the same name would not be reached. read_args copies only the keys declared here; whatever
// else the page sends is dropped before the body runs. A Sync body holds the event-loop thread
// until it returns, so work that waits for long belongs under Async.
std::span<const CommandSpec> command_table() {
    // Built on the first call and kept until the program ends, which async tasks rely on: they
    // hold a pointer to their entry while they run. In an argument, a third field of true makes it
    // optional, so "pageSize" may be absent or null while "days" may not. A Record argument must
    // also give its reader as the fourth field, because read_one calls it without a null check;
    // that is why those entries spell out false before it.
    static const std::vector<CommandSpec> table = {
        {"telemetry_get_enabled", Kind::Sync, {}, telemetry_get_enabled},
        {"telemetry_set_enabled", Kind::Sync, {{"enabled", ArgType::Bool}}, telemetry_set_enabled},
        {"app_get_version", Kind::Sync, {}, app_get_version},
        {"app_get_changelog", Kind::Sync, {}, app_get_changelog},
        {"god_mode_unlock", Kind::Sync, {}, god_mode_unlock},
        {"is_admin", Kind::Sync, {}, is_admin},
        {"open_external", Kind::Sync, {{"url", ArgType::Text}}, open_external},
        {"account_apply_api_key", Kind::Sync, {{"apiKey", ArgType::Text}}, account::account_apply_api_key},
        {"account_open_claude", Kind::Async, {}, account::account_open_claude},
        {"account_login", Kind::Async,
         {{"email", ArgType::Text}, {"password", ArgType::Text}, {"rememberMe", ArgType::Bool}},
         account::account_login},
        {"account_register", Kind::Async,
         {{"email", ArgType::Text}, {"password", ArgType::Text}, {"code", ArgType::Text},
          {"turnstileToken", ArgType::Text}},
         account::account_register},
        {"account_send_register_code", Kind::Async, {{"email", ArgType::Text}, {"turnstileToken", ArgType::Text}},
         account::account_send_register_code},
        {"account_request_password_reset", Kind::Async, {{"email", ArgType::Text}},
         account::account_request_password_reset},
        {"account_reset_password", Kind::Async,
         {{"email", ArgType::Text}, {"code", ArgType::Text}, {"newPassword", ArgType::Text}},
         account::account_reset_password},
        {"account_logout", Kind::Sync, {}, account::account_logout},
        {"account_status", Kind::Async, {}, account::account_status},
        {"account_has_used_trial", Kind::Async, {}, account::account_has_used_trial},
        {"account_apikeys", Kind::Async, {}, account::account_apikeys},
        {"account_switch_to_my_key", Kind::Async, {}, account::account_switch_to_my_key},
        {"account_plans", Kind::Async, {}, account::account_plans},
        {"account_create_payment", Kind::Async,
         {{"planId", ArgType::Text}, {"paymentMethod", ArgType::Text}, {"isUpgrade", ArgType::Bool, true}},
         account::account_create_payment},
        {"account_payment_status", Kind::Async, {{"orderId", ArgType::Text}}, account::account_payment_status},
        {"account_usage_logs", Kind::Async, {{"days", ArgType::U32}, {"pageSize", ArgType::U32, true}},
         account::account_usage_logs},
        {"account_usage_daily", Kind::Async, {{"days", ArgType::U32}}, account::account_usage_daily},
        {"account_payment_history", Kind::Async, {}, account::account_payment_history},
        {"updater_check", Kind::Async, {}, updater::updater_check},
        {"updater_install", Kind::Async, {}, updater::updater_install},
        {"list_plugins", Kind::Async, {}, manifest::list_plugins},
        {"dismiss_plugin", Kind::Sync, {{"name", ArgType::Text}}, manifest::dismiss_plugin},
        {"install_plugin", Kind::Async,
         {{"plugin", ArgType::Record, false, json::read_as_json<manifest::PluginEntry>}},
         plugin_install::install_plugin_command},
        {"feishu_get_config", Kind::Sync, {}, feishu::feishu_get_config},
        {"feishu_save_config", Kind::Sync,
         {{"config", ArgType::Record, false, json::read_as_json<feishu::FeishuConfig>}}, feishu::feishu_save_config},
        {"feishu_start", Kind::Async, {}, feishu::feishu_start},
        {"feishu_stop", Kind::Async, {}, feishu::feishu_stop},
        {"feishu_get_status", Kind::Async, {}, feishu::feishu_get_status},
        {"submit_feedback", Kind::Async, {{"description", ArgType::Text}, {"userId", ArgType::I64, true}},
         feedback::submit_feedback},
    };
    // The span only views the vector. Since the vector is const and static, it never reallocates
    // and the view stays valid for every caller.
    return table;
}

}  // namespace velmora::commands
