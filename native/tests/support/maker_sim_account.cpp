// The maker simulation's account-tab paths: plans, subscriptions, API keys,
// payment orders and history, usage statistics.
#include <httplib.h>

#include <cstdio>
#include <ctime>

#include "support/maker_sim.hpp"

namespace velmora::sim {

namespace {

void send_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void detail(httplib::Response& res, int status, const std::string& text) {
    send_json(res, status, Json{{"detail", text}});
}

// Formats in UTC through gmtime_r, so the trailing Z holds whatever the local zone is. Time 0
// gives "1970-01-01T00:00:00Z".
std::string time_text(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string now_text() { return time_text(std::time(nullptr)); }

// A query value made only of decimal digits, as the web API insists.
std::optional<unsigned long long> digits_param(const httplib::Request& req, const char* name) {
    if (!req.has_param(name)) return std::nullopt;
    const std::string v = req.get_param_value(name);
    // Nineteen digits at most keeps stoull from overflowing, since 9999999999999999999 still fits
    // in 64 bits. A missing, empty, signed or overlong value gives nullopt, which the usage routes
    // answer with 422.
    if (v.empty() || v.size() > 19 || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoull(v);
}

// Yuan in whole cents as two-decimal text ("922.00", "-3.50").
std::string cents_text(long long cents) {
    // Negating in unsigned arithmetic is defined even for the lowest long long, where -cents would
    // overflow.
    const unsigned long long a = cents < 0 ? 0ull - static_cast<unsigned long long>(cents) : cents;
    char buf[40];
    // The sign is printed apart from the magnitude, so an amount between -1 and 0 yuan keeps its
    // minus: -50 has a = 50 and prints "-0.50".
    std::snprintf(buf, sizeof buf, "%s%llu.%02llu", cents < 0 ? "-" : "", a / 100, a % 100);
    return buf;
}

// A price in US dollars, given as a number or a decimal text, in whole
// yuan at 7.2 (halves up), counted in cents; prices beyond a few million
// dollars are not expected. The decimal digits are taken as written, so no
// binary fraction creeps in.
long long yuan_cents(const Json& price_usd) {
    std::string text;
    if (price_usd.is_number_float()) {
        char buf[64];
        // Fixed notation keeps exponents out, which the digit loop below would reject. 17.78
        // becomes "17.7800000000", and the digits after the sixth decimal are then dropped.
        std::snprintf(buf, sizeof buf, "%.10f", price_usd.get<double>());
        text = buf;
    } else if (price_usd.is_number()) {
        text = price_usd.dump();
    } else if (price_usd.is_string()) {
        text = price_usd.get<std::string>();
    }
    bool negative = false;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // The price in millionths of a dollar.
    long long micro = 0;
    // Stays -1 until the point is met, then counts the decimals taken. A second point finds it no
    // longer negative and falls through to the "no price" return.
    int decimals = -1;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && decimals < 0) {
            decimals = 0;
        } else if (c >= '0' && c <= '9') {
            // Further digits are cut, not rounded, but the loop still walks over them, so a stray
            // character later in the text still gives 0.
            if (decimals >= 6) continue;
            micro = micro * 10 + (c - '0');
            if (decimals >= 0) ++decimals;
        } else {
            return 0;  // not a decimal: no price
        }
    }
    // Pads to six decimals. "17.78" arrives as 1778 with two decimals and gets four more zeros,
    // 17780000; "128" has no point and gets six. Empty text, as from a null price, stays 0.
    for (int d = decimals < 0 ? 0 : decimals; d < 6; ++d) micro *= 10;
    // micro * 7.2 millionths of a yuan, rounded to whole yuan, halves up.
    const long long yuan = (micro * 72 + 5000000) / 10000000;
    // The sign goes on after rounding, so a negative price is the exact mirror of the positive
    // one. For 17.78 dollars, 17780000 * 72 + 5000000 divided by 10000000 is 128 yuan, returned as
    // 12800 cents.
    return (negative ? -yuan : yuan) * 100;
}Json default_plans() {
    // Prices come as decimal text, as a float and as an integer, so the plans take all three
    // number paths of yuan_cents. p5 has no request limit or description, and p9 is both hidden
    // from the plain plan list and refused when ordered.
    return Json::parse(R"([
 {"id":"p1","name":"体验版 7 天","description":"新用户免费体验","price_usd":"0.00","duration_days":7,"tier":"trial",
  "is_visible":true,"is_active":true,"max_requests_per_day":200},
 {"id":"p3","name":"Pro 月卡","description":"每月畅用","price_usd":17.78,"duration_days":30,"tier":"pro",
  "is_visible":true,"is_active":true,"max_requests_per_day":2000},
 {"id":"p5","name":"Pro 年卡","price_usd":"128","duration_days":365,"tier":"pro","is_visible":true,"is_active":true},
 {"id":"p9","name":"内部测试","price_usd":0,"duration_days":1,"tier":"internal","is_visible":false,"is_active":false,
  "sort_order":99}
])");
}

}  // namespace

std::string MakerSim::yuan_price(const Json& price_usd) { return cents_text(yuan_cents(price_usd)); }

// Creates an empty entry for an unknown user, so callers need no existence check. It takes no lock
// itself: the setters and handlers hold mu_ around the call and for as long as they use the
// reference.
MakerSim::AccountData& MakerSim::account_data(const std::string& user_id) { return account_data_[user_id]; }

// Orders remember just the plan's id, and pay_order_locked looks the plan up again when paying. If
// the plan has gone by then, the subscription gets an empty name and 30 days.
void MakerSim::set_plans(Json plans) {
    std::lock_guard lock(mu_);
    plans_ = std::move(plans);
}

// Expects an array of objects: the handlers read a "status" text from the entries, and a later
// payment appends to it.
void MakerSim::set_subscriptions(const std::string& user_id, Json subscriptions) {
    std::lock_guard lock(mu_);
    account_data(user_id).subscriptions = std::move(subscriptions);
}

// Once set, this list is what the key route serves, in place of the entry built from the user's
// own key. Regenerating then revokes and appends in this list.
void MakerSim::set_api_keys(const std::string& user_id, Json keys) {
    std::lock_guard lock(mu_);
    account_data(user_id).api_keys = std::move(keys);
}

// Order matters: the daily route takes its days from the end, so daily runs oldest first, while
// the log route pages from the front, so logs run newest first.
void MakerSim::set_usage(const std::string& user_id, Json daily, Json logs) {
    std::lock_guard lock(mu_);
    account_data(user_id).daily = std::move(daily);
    account_data(user_id).logs = std::move(logs);
}

// Replaces the fixed part of the history. Orders made through the create route live in orders_ and
// are added after these when the history is served.
void MakerSim::set_payment_history(const std::string& user_id, Json orders) {
    std::lock_guard lock(mu_);
    account_data(user_id).history = std::move(orders);
}

// Returns a copy, so the caller can read it without the lock. The history here leaves out orders
// held in orders_, and API keys are not included.
Json MakerSim::account(const std::string& user_id) {
    std::lock_guard lock(mu_);
    const auto& data = account_data(user_id);
    return Json{{"subscriptions", data.subscriptions},
                {"daily", data.daily},
                {"logs", data.logs},
                {"history", data.history}};
}

// Changes the status alone; unlike a payment, it hands out no key. An unknown user gives false.
bool MakerSim::set_activation(const std::string& user_id, const std::string& status) {
    std::lock_guard lock(mu_);
    for (auto& u : users_)
        if (u.id == user_id) {
            u.activation_status = status;
            return true;
        }
    return false;
}

// True also for an order that was already paid, which is left unchanged; false means there is no
// such order.
bool MakerSim::pay_order(const std::string& order_id) {
    std::lock_guard lock(mu_);
    return pay_order_locked(order_id);
}

bool MakerSim::script_payment_status(std::vector<std::string> steps, const std::string& order_id) {
    std::lock_guard lock(mu_);
    // With no order id, the steps become the script copied into orders created from now on;
    // existing orders keep theirs.
    if (order_id.empty()) {
        new_order_steps_ = std::move(steps);
        return true;
    }
    auto it = orders_.find(order_id);
    if (it == orders_.end()) return false;
    it->second.steps = std::move(steps);
    // Restarts at the first step. Without this, an order already polled would begin partway
    // through its new script.
    it->second.next_step = 0;
    return true;
}

// The caller must hold mu_, as pay_order and the status route do. The order, the subscriptions and
// the user all change under that one lock, so no other request sees a half-paid state.
bool MakerSim::pay_order_locked(const std::string& order_id) {
    auto it = orders_.find(order_id);
    if (it == orders_.end()) return false;
    Order& order = it->second;
    // Makes paying idempotent: a second call adds no subscription and does not move the end date.
    if (order.paid_at) return true;
    const std::time_t now = std::time(nullptr);
    order.status = "paid";
    order.paid_at = time_text(now);
    // next_id_ is shared with order numbers and regenerated keys, so these numbers have gaps but
    // do not repeat.
    order.subscription_id = "s-" + std::to_string(++next_id_);
    auto& data = account_data(order.user_id);
    std::string plan_name;
    long long days = 30;
    for (const auto& p : plans_)
        if (p.value("id", "") == order.plan_id) {
            plan_name = p.value("name", "");
            if (p.contains("duration_days") && p["duration_days"].is_number_integer())
                days = p["duration_days"].get<long long>();
        }
    // Must run before the new entry is added, or that one would be expired too. Afterwards the new
    // subscription is the single active one, which the upgrade price relies on.
    for (auto& s : data.subscriptions)
        if (s.value("status", "") == "active") s["status"] = "expired";
    // Start and end come from the same instant. With 30 days, the end is 2592000 seconds after the
    // payment, at the same time of day in UTC.
    data.subscriptions.push_back(Json{{"id", *order.subscription_id},
                                      {"plan_id", order.plan_id},
                                      {"plan_name", plan_name},
                                      {"start_date", *order.paid_at},
                                      {"end_date", time_text(now + days * 86400)},
                                      {"status", "active"},
                                      {"payment_method", order.created.value("payment_method_sent", "wechat")}});
    // A paid plan activates the account and gives it its desktop key.
    for (auto& u : users_) {
        if (u.id != order.user_id) continue;
        u.activation_status = "activated";
        // A key the user already has is kept. User "u-7" paying order "ORD5" gets "sk-vel-7-ORD5";
        // an id without a dash is used whole, because npos + 1 wraps to 0.
        if (!u.api_key) set_key(u, "sk-vel-" + u.id.substr(u.id.find('-') + 1) + "-" + order_id);
    }
    return true;
}

// Seeds the data first, then registers the handlers. They capture this, so the simulation must
// outlive its routes, and they copy session_user, which is local to this call.
void MakerSim::account_routes() {
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    // Routes are keyed by method and exact path; registering the same pair again replaces the
    // earlier handler.
    auto Get = [this](std::string path, Handler h) { routes_[{"GET", std::move(path)}] = std::move(h); };
    auto Post = [this](std::string path, Handler h) { routes_[{"POST", std::move(path)}] = std::move(h); };

    // The default user: activated, a used trial and a running plan, a week
    // of usage. Its account lives in the present: every date is counted from
    // the start (UTC) of the day the simulation is made on, so the running
    // plan ends 20 days ahead, the week's usage is the last seven days
    // (today's included), its calls were made yesterday and the day before,
    // and the paid order is ten days old.
    plans_ = default_plans();
    {
        // Integer division drops the time of day, leaving midnight UTC. Taking it once keeps the
        // dates below consistent even if midnight passes during setup.
        const std::time_t today = std::time(nullptr) / 86400 * 86400;
        // Days count from today's midnight, negative for the past: at(-10, 8, 0, 0) is 08:00 UTC
        // ten days ago.
        const auto at = [today](long long days, int hour, int minute, int second) {
            return time_text(static_cast<std::time_t>(today + days * 86400 + hour * 3600 + minute * 60 + second));
        };
        auto& data = account_data(DEFAULT_USER_ID);
        data.subscriptions = Json::array(
            {Json{{"id", "s-1"}, {"plan_id", "p1"}, {"plan_name", "体验版 7 天"}, {"start_date", at(-60, 8, 0, 0)},
                  {"end_date", at(-53, 8, 0, 0)}, {"status", "expired"}, {"payment_method", "invite_code"}},
             Json{{"id", "s-2"}, {"plan_id", "p3"}, {"plan_name", "Pro 月卡"}, {"start_date", at(-10, 8, 0, 0)},
                  {"end_date", at(20, 8, 0, 0)}, {"status", "active"}, {"payment_method", "wechat"}}});
        // d = 7 is today and d = 1 six days ago, giving the oldest-first order the daily route
        // needs. The first ten characters of the time are the date. Requests run from 10 to 70,
        // 280 in all.
        for (int d = 1; d <= 7; ++d)
            data.daily.push_back(Json{{"date", at(d - 7, 0, 0, 0).substr(0, 10)},
                                      {"requests", 10 * d},
                                      {"input_tokens", 1500 * d},
                                      {"output_tokens", 700 * d}});
        // The entries are uneven on purpose of the data they carry: l-2 is a 429 without token
        // counts, and l-1 names no model, so a reader of the logs must cope with absent fields.
        data.logs = Json::parse(R"([
 {"id":"l-3","model":"claude-sonnet-4","endpoint":"/v1/messages","status_code":200,"input_tokens":1200,
  "output_tokens":340,"cache_creation_tokens":0,"cache_read_tokens":800,"response_time_ms":2310,
  "cost_usd":"0.0123"},
 {"id":"l-2","model":"claude-haiku-4","endpoint":"/v1/messages","status_code":429},
 {"id":"l-1","endpoint":"/v1/messages/count_tokens","status_code":200,"input_tokens":90}
])");
        data.logs[0]["created_at"] = at(-1, 10, 2, 11);
        data.logs[1]["created_at"] = at(-1, 9, 58, 40);
        data.logs[2]["created_at"] = at(-2, 21, 15, 0);
        // The amount agrees with the Pro 月卡 price: 17.78 dollars at 7.2 is 128.016, rounded to 128
        // yuan.
        data.history = Json::array({Json{{"order_no", "ORD1990"},
                                         {"plan_name", "Pro 月卡"},
                                         {"payment_method", "wechat"},
                                         {"amount", "128.00"},
                                         {"currency", "CNY"},
                                         {"status", "paid"},
                                         {"original_amount", "128.00"},
                                         {"order_type", "new"},
                                         {"created_at", at(-10, 7, 58, 0)},
                                         {"paid_at", at(-10, 8, 0, 0)}}});
        key_created_ = at(-60, 8, 0, 0);
    }

    // The signed-in user's id, or a 401 answer.
    auto session_user = [this](const httplib::Request& req, httplib::Response& res) -> std::optional<std::string> {
        // Handlers call this before they lock mu_. On nullopt the 401 is already written, so the
        // caller must return at once without touching the response.
        auto user = user_of(req.get_header_value("Authorization"));
        if (!user) {
            detail(res, 401, "Could not validate credentials");
            return std::nullopt;
        }
        return user->id;
    };

    Get("/api/v1/subscriptions/plans", [this](const httplib::Request& req, httplib::Response& res) {
        // Just the exact text "true" counts; a missing parameter reads as empty and leaves hidden
        // plans out. This route asks for no sign-in.
        const bool hidden = req.get_param_value("include_hidden") == "true";
        Json out = Json::array();
        std::lock_guard lock(mu_);
        for (const auto& p : plans_)
            if (hidden || p.value("is_visible", false)) out.push_back(p);
        send_json(res, 200, out);
    });

    Get("/api/v1/subscriptions/me", [this, session_user](const httplib::Request& req, httplib::Response& res) {
        auto id = session_user(req, res);
        if (!id) return;
        const bool expired = req.get_param_value("include_expired") == "true";
        Json out = Json::array();
        std::lock_guard lock(mu_);
        for (const auto& s : account_data(*id).subscriptions)
            if (expired || s.value("status", "") == "active") out.push_back(s);
        send_json(res, 200, out);
    });

    Get("/api/v1/apikeys", [this, session_user](const httplib::Request& req, httplib::Response& res) {
        auto id = session_user(req, res);
        if (!id) return;
        std::lock_guard lock(mu_);
        // A list from set_api_keys wins, even an empty one. Otherwise the answer is built from the
        // user's own key, and is empty if there is none.
        if (auto& keys = account_data(*id).api_keys) return send_json(res, 200, *keys);
        Json out = Json::array();
        for (const auto& u : users_)
            if (u.id == *id && u.api_key)
                out.push_back(Json{{"id", "k-" + u.id},
                                   {"key_prefix", u.key_prefix ? Json(*u.key_prefix) : Json(nullptr)},
                                   {"key_value", nullptr},
                                   {"name", "desktop"},
                                   {"status", "active"},
                                   {"expires_at", nullptr},
                                   {"created_at", key_created_}});
        send_json(res, 200, out);
    });

    Post("/api/v1/apikeys/regenerate", [this, session_user](const httplib::Request& req, httplib::Response& res) {
        auto id = session_user(req, res);
        if (!id) return;
        std::lock_guard lock(mu_);
        char suffix[16];
        // Keeps the low 24 bits as six hex digits: id 1 gives "3779b1". As the multiplier is odd,
        // ids that differ in their low 24 bits get different suffixes.
        std::snprintf(suffix, sizeof suffix, "%06x", (++next_id_ * 2654435761u) & 0xffffffu);
        const std::string key = "sk-vel-" + id->substr(id->find('-') + 1) + "-" + suffix;
        std::string prefix;
        for (auto& u : users_)
            if (u.id == *id) {
                // set_key has to come first, because the next line reads the prefix it leaves on
                // the user without checking for one.
                set_key(u, key);
                prefix = *u.key_prefix;
            }
        Json info{{"id", "k-" + std::to_string(next_id_)}, {"key_prefix", prefix}, {"name", "desktop"},
                  {"status", "active"}};
        // Needed just when a list was set by hand. Without one, the key route reads the user's
        // key, which set_key has already replaced.
        if (auto& keys = account_data(*id).api_keys) {
            for (auto& k : *keys)
                if (k.value("status", "") == "active") k["status"] = "revoked";
            keys->push_back(info);
        }
        // The whole key is sent in api_key; key_info carries the prefix alone.
        send_json(res, 200, Json{{"api_key", key}, {"key_info", info}, {"message", "API key regenerated"}});
    });

    Post("/api/v1/payments/create", [this, session_user](const httplib::Request& req, httplib::Response& res) {
        auto id = session_user(req, res);
        if (!id) return;
        Json body;
        try {
            // A parse failure leaves body null, so the field checks below turn bad JSON into the
            // same 422 as a missing field.
            body = Json::parse(req.body);
        } catch (const Json::exception&) {
        }
        // Tests presence before type, since indexing a missing key on a non-const object would
        // insert it.
        const auto is = [&](const char* k, bool (Json::*pred)() const noexcept) {
            return body.is_object() && body.contains(k) && (body[k].*pred)();
        };
        if (!is("plan_id", &Json::is_string) || !is("payment_method", &Json::is_string) ||
            !is("is_renewal", &Json::is_boolean) || !is("is_upgrade", &Json::is_boolean))
            return detail(res, 422, "plan_id, payment_method, is_renewal and is_upgrade are required");
        const std::string plan_id = body["plan_id"];
        std::lock_guard lock(mu_);
        const Json* plan = nullptr;
        // With duplicate ids the last plan wins, the same choice pay_order_locked makes. The
        // pointer is valid while mu_ is held, as set_plans needs that lock to replace the list.
        for (const auto& p : plans_)
            if (p.value("id", "") == plan_id) plan = &p;
        if (!plan) return detail(res, 404, "Plan not found");
        if (!plan->value("is_active", false)) return detail(res, 400, "Plan is not available");
        const std::string order_id = "ORD" + std::to_string(++next_id_);
        const Json price = plan->contains("price_usd") ? (*plan)["price_usd"] : Json(nullptr);
        const bool upgrade = body["is_upgrade"].get<bool>();
        // An upgrade pays the difference to the running plan's price.
        long long due = yuan_cents(price);
        // Going from p3 to p5 costs 92200 - 12800 = 79400 cents, "794.00". Both prices are rounded
        // to whole yuan before subtracting.
        if (upgrade) {
            for (const auto& sub : account_data(*id).subscriptions) {
                if (sub.value("status", "") != "active") continue;
                for (const auto& p : plans_)
                    if (p.value("id", "") == sub.value("plan_id", "") && p.contains("price_usd"))
                        due -= yuan_cents(p["price_usd"]);
            }
            // Moving to a cheaper plan costs "0.00"; nothing is paid back.
            if (due < 0) due = 0;
        }
        Json created = Json::object();
        created["order_id"] = order_id;
        created["qr_code"] = "weixin://wxpay/bizpayurl?pr=" + order_id;
        created["status"] = "pending";
        created["amount"] = cents_text(due);
        created["currency"] = "CNY";
        created["original_amount_usd"] = price;
        // The order starts from a copy of the answer, and the fields added next go to the order
        // alone. They serve the history and the payment without showing up in the reply.
        Order order{*id, plan_id, created};
        order.created["payment_method_sent"] = body["payment_method"];
        order.created["order_type"] = upgrade ? "upgrade" : "new";
        order.created["plan_name"] = plan->value("name", "");
        order.created["full_price"] = yuan_price(price);
        order.created["created_at"] = now_text();
        order.steps = new_order_steps_;
        orders_[order_id] = order;
        send_json(res, 200, created);
    });

    prefix_routes_.emplace_back("GET", "/api/v1/payments/status/",
                                [this, session_user](const httplib::Request& req, httplib::Response& res) {
        auto id = session_user(req, res);
        if (!id) return;
        // The rest of the path after the prefix is the order id; an empty rest simply finds no
        // order and ends in the 404 below.
        const std::string order_id = req.path.substr(std::string("/api/v1/payments/status/").size());
        std::lock_guard lock(mu_);
        auto it = orders_.find(order_id);
        // Another user's order gets the same answer as one that does not exist.
        if (it == orders_.end() || it->second.user_id != *id) return detail(res, 404, "Order not found");
        Order& o = it->second;
        if (!o.steps.empty()) {
            // The index is capped at the last step, which then repeats. Steps "pending", "HTTP
            // 503", "paid" answer four polls with pending, a 503, paid and paid.
            const std::string step = o.steps[std::min(o.next_step, o.steps.size() - 1)];
            ++o.next_step;
            // The number after "HTTP " becomes the response status. The step is used up, but the
            // order's own status stays as it was.
            if (step.rfind("HTTP ", 0) == 0) return detail(res, std::atoi(step.c_str() + 5), "Payment status unavailable");
            if (step == "paid" || step == "completed") pay_order_locked(order_id);
            // Comes after the payment, which sets "paid", so that a "completed" step is reported
            // as written.
            o.status = step;
        }
        send_json(res, 200, Json{{"status", o.status},
                                 {"paid_at", o.paid_at ? Json(*o.paid_at) : Json(nullptr)},
                                 {"subscription_id", o.subscription_id ? Json(*o.subscription_id) : Json(nullptr)}});
    });

    Get("/api/v1/payments/history", [this, session_user](const httplib::Request& req, httplib::Response& res) {
        auto id = session_user(req, res);
        if (!id) return;
        std::lock_guard lock(mu_);
        // A copy, so the orders added below do not pile up in the stored history with each
        // request.
        Json orders = account_data(*id).history;
        for (const auto& [order_id, o] : orders_) {
            if (o.user_id != *id) continue;
            const Json& c = o.created;
            orders.push_back(Json{{"order_no", order_id},
                                  {"plan_name", c["plan_name"]},
                                  {"payment_method", c["payment_method_sent"]},
                                  {"amount", c["amount"]},
                                  {"currency", c["currency"]},
                                  {"status", o.status},
                                  {"original_amount", c["full_price"]},
                                  {"order_type", c["order_type"]},
                                  {"created_at", c["created_at"]},
                                  {"paid_at", o.paid_at ? Json(*o.paid_at) : Json(nullptr)}});
        }
        send_json(res, 200, Json{{"orders", orders}, {"total", orders.size()}});
    });

    Get("/api/v1/usage/daily", [this, session_user](const httplib::Request& req, httplib::Response& res) {
        auto id = session_user(req, res);
        if (!id) return;
        auto days = digits_param(req, "days");
        if (!days) return detail(res, 422, "days must be a whole number");
        std::lock_guard lock(mu_);
        const Json& all = account_data(*id).daily;
        Json out = Json::array();
        // Takes the last days entries: 3 of 7 start at index 4. Asking for more than there are
        // starts at 0, which also keeps the unsigned subtraction from wrapping, and 0 days gives
        // an empty list.
        const std::size_t from = all.size() > *days ? all.size() - *days : 0;
        unsigned long long total = 0;
        for (std::size_t i = from; i < all.size(); ++i) {
            out.push_back(all[i]);
            // An entry without "requests" counts as 0. The total covers the returned days, not the
            // whole list.
            total += all[i].value("requests", 0ull);
        }
        send_json(res, 200, Json{{"daily_usage", out}, {"total_requests", total}});
    });

    Get("/api/v1/usage/logs", [this, session_user](const httplib::Request& req, httplib::Response& res) {
        auto id = session_user(req, res);
        if (!id) return;
        auto page = digits_param(req, "page"), size = digits_param(req, "page_size"), days = digits_param(req, "days");
        // Pages count from 1, and page 0 is refused because the offset below subtracts 1 from it.
        // A page size of 0 is accepted and gives an empty page.
        if (!page || !size || !days || *page == 0) return detail(res, 422, "page, page_size and days are required");
        std::lock_guard lock(mu_);
        const Json& all = account_data(*id).logs;
        Json out = Json::array();
        // Page 2 at size 2 starts at index 2, so three logs leave one on it. A page just past the
        // end is empty, while total still reports the full count.
        for (std::size_t i = (*page - 1) * *size; i < all.size() && out.size() < *size; ++i) out.push_back(all[i]);
        send_json(res, 200, Json{{"logs", out}, {"total", all.size()}, {"page", *page}, {"page_size", *size}});
    });
}

}  // namespace velmora::sim
