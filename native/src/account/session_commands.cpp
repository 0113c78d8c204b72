/*
 * Ends the session by clearing its two stored parts in order, stopping when the first one fails.
 */
#include "account/session_commands.hpp"

#include "account/session.hpp"

namespace velmora::account {

Result<Json> account_logout(commands::Context& ctx, const commands::Args&) {
    if (auto cleared = clear_access_token(ctx.host); !cleared) return err(cleared.error());
    clear_user_id(ctx.host);
    return Json(nullptr);
}

}  // namespace velmora::account
