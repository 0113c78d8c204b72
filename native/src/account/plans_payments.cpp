/*
 * Page commands that list plans, create a payment order and read an order's status. Each parses
 * the server's answer into typed records before writing it back as JSON, so an answer that does
 * not fit becomes an error. Only the plan list works without a stored access token.
 */
#include "account/plans_payments.hpp"

#include "account/account_records.hpp"
#include "account/api_client.hpp"
#include "account/session.hpp"

namespace velmora::account {

std::string payment_status_path(std::string_view order_id) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string path = "/payments/status/";
    // An id of only "." or ".." would be a dot segment, which the HTTP client
    // resolves away ("/payments/status/.." asks "/payments/"): its dots are
    // escaped too.
    const bool dot_segment = order_id == "." || order_id == "..";
    // Read as unsigned so that bytes from 0x80 up stay positive; a negative value would index
    // outside the hex table.
    for (unsigned char c : order_id) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '_' || (c == '.' && !dot_segment) || c == '~';
        if (unreserved) {
            path += static_cast<char>(c);
        } else {
            // The high four bits come first, then the low four: "/" is 0x2F, so "a/b" becomes
            // "a%2Fb". The id ".." becomes "%2E%2E", while "a.b" keeps its dot.
            path += '%';
            path += hex[c >> 4];
            path += hex[c & 0xF];
        }
    }
    return path;
}

Result<Json> account_plans(commands::Context& ctx, const commands::Args&) {
    auto plans = get_record<std::vector<PlanInfo>>(ctx.settings, PLANS_PATH, std::nullopt);
    if (!plans) return err(plans.error());
    return json::write(*plans);
}

Result<Json> account_create_payment(commands::Context& ctx, const commands::Args& args) {
    auto token = load_access_token(ctx.host);
    if (!token) return err(NOT_LOGGED_IN);
    Json body = Json::object();
    body["plan_id"] = args.text("planId");
    body["payment_method"] = args.text("paymentMethod");
    body["is_renewal"] = false;
    // A page that leaves isUpgrade out gets an ordinary purchase; is_renewal is false for each
    // order created here.
    body["is_upgrade"] = args.opt_boolean("isUpgrade").value_or(false);
    auto text = api_exchange(ctx.settings, "POST", "/payments/create", &body, token);
    if (!text) return err(text.error());
    auto order = json::read_text<PaymentOrder>(*text);
    if (!order) return err(json_failure(order.error()));
    return json::write(*order);
}

Result<Json> account_payment_status(commands::Context& ctx, const commands::Args& args) {
    auto token = load_access_token(ctx.host);
    if (!token) return err(NOT_LOGGED_IN);
    auto status = get_record<PaymentStatus>(ctx.settings, payment_status_path(args.text("orderId")), token);
    if (!status) return err(status.error());
    return json::write(*status);
}

}  // namespace velmora::account
