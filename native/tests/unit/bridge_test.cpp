#include <gtest/gtest.h>

#include <deque>

#include "main/assets.hpp"
#include "main/bridge.hpp"
#include "support/fakes.hpp"

namespace velmora::testing {
namespace {

using namespace velmora::shell;
using namespace velmora::commands;

class ScriptedUi final : public BridgeUi {
public:
    void post(std::function<void()> fn) override {
        std::lock_guard lock(mu);
        queue.push_back(std::move(fn));
    }
    void run_posted() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mu);
                if (queue.empty()) return;
                fn = std::move(queue.front());
                queue.pop_front();
            }
            fn();
        }
    }
    // Kept as the script a webview that evaluates script would run.
    void deliver(const Json& message) override { scripts.push_back(delivery_script(message)); }
    void ask(const std::string& text, const std::string&, const std::string&, std::function<void(bool)> done) override {
        asked.push_back(text);
        done(true);
    }
    void message(const std::string&, const std::string&, const std::string&, std::function<void()> done) override {
        done();
    }
    Status open_url(const std::string& url) override {
        if (!refuse.empty()) return err(refuse);
        opened.push_back(url);
        return {};
    }
    std::string refuse;
    std::mutex mu;
    std::deque<std::function<void()>> queue;
    std::vector<std::string> scripts, asked, opened;
};

struct BridgeTest : ::testing::Test {
    FakeHost fake;
    NullSink sink;
    RecordingTelemetry telemetry;
    Runtime runtime{1};
    Context ctx{fake.host(), builtin_settings(), runtime, sink, telemetry, commands::no_shell()};
    Dispatcher dispatcher{ctx, command_table()};
    ScriptedUi ui;
    Bridge bridge{"k3y", "velmora://localhost", dispatcher, ui};

    bool send(const std::string& msg, std::string uri = "velmora://localhost/index.html") {
        bool ok = bridge.on_message(msg, uri);
        EXPECT_TRUE(runtime.wait_idle(std::chrono::seconds(60)));
        ui.run_posted();
        return ok;
    }
};

TEST_F(BridgeTest, InvokeReachesTheDispatcherAndSettlesThePromise) {
    EXPECT_TRUE(send(R"({"key":"k3y","id":7,"kind":"invoke","name":"nope","args":{}})"));
    ASSERT_EQ(ui.scripts.size(), 1u);
    EXPECT_EQ(ui.scripts[0], R"(window.__VELMORA_NATIVE__.deliver(["settle",7,false,"command nope not found"]);)");
}

TEST_F(BridgeTest, RefusesWrongKeyAndForeignOrigin) {
    fake.runner.answer = [](const Call&) -> Result<platform::ProcessOutput> { return exited(0); };
    const std::string call = R"(,"id":1,"kind":"invoke","name":"telemetry_set_enabled","args":{"enabled":true}})";
    EXPECT_FALSE(send(R"({"key":"other")" + call));
    EXPECT_FALSE(send(R"({"id":1,"kind":"invoke","name":"telemetry_set_enabled","args":{"enabled":true}})"));
    EXPECT_FALSE(send("not json"));
    EXPECT_FALSE(send(R"({"key":"k3y")" + call, "https://evil.example/velmora://localhost/"));
    EXPECT_FALSE(send(R"({"key":"k3y")" + call, "velmora://localhost.evil/"));
    EXPECT_TRUE(fake.runner.calls.empty());
    EXPECT_TRUE(ui.scripts.empty());
    EXPECT_TRUE(send(R"({"key":"k3y")" + call));
    EXPECT_EQ(fake.runner.calls.size(), 1u);
}

// A message whose kind is not a text is refused like any other bad message;
// it must never end the program from inside the webview's callback.
TEST_F(BridgeTest, AKindThatIsNotTextIsRefused) {
    for (const char* kind : {"1", "null", "true", "[\"invoke\"]", "{\"a\":1}"}) {
        const std::string msg = std::string(R"({"key":"k3y","id":5,"kind":)") + kind + R"(,"name":"nope"})";
        bool accepted = true;
        EXPECT_NO_THROW(accepted = send(msg)) << msg;
        EXPECT_FALSE(accepted) << msg;
    }
    EXPECT_TRUE(ui.scripts.empty());
    // The bridge goes on answering well-formed messages.
    EXPECT_TRUE(send(R"({"key":"k3y","id":6,"kind":"invoke","name":"nope","args":{}})"));
    EXPECT_EQ(ui.scripts.size(), 1u);
}

// One check for every request of the page, whatever carries it: a message
// to handle and a request the host keeps (the channel's waiting request)
// alike. What it refuses never reaches the dispatcher or the page.
TEST_F(BridgeTest, EveryRequestPassesTheOneCheck) {
    const std::string page = "velmora://localhost/index.html";
    struct Case {
        std::string raw, uri, refused;  // refused: empty when accepted
    };
    const std::vector<Case> cases = {
        {R"({"key":"k3y","id":0,"kind":"wait"})", page, ""},
        {R"({"key":"k3y","id":9,"kind":"invoke","name":"nope"})", page, ""},
        {R"({"key":"k3y","id":0})", page, ""},
        {"k3y", page, "a message without this run's key"},
        {"", page, "a message without this run's key"},
        {R"({"key":"k3z","id":0,"kind":"wait"})", page, "a message without this run's key"},
        {R"({"key":"k3","id":0,"kind":"wait"})", page, "a message without this run's key"},
        {R"({"key":["k3y"],"id":0,"kind":"wait"})", page, "a message without this run's key"},
        {R"({"id":0,"kind":"wait"})", page, "a message without this run's key"},
        {R"({"key":"k3y","kind":"wait"})", page, "a message without an id"},
        {R"({"key":"k3y","id":"0","kind":"wait"})", page, "a message without an id"},
        {R"({"key":"k3y","id":0,"kind":7})", page, "a message whose kind is not a text"},
        {R"({"key":"k3y","id":0,"kind":"wait"})", "velmora://localhost.evil/", "a message from another origin"},
        {R"({"key":"k3y","id":0,"kind":"wait"})", "", "a message from another origin"},
    };
    for (const auto& c : cases) {
        auto checked = bridge.check(c.raw, c.uri);
        EXPECT_EQ(checked ? std::string() : checked.error(), c.refused) << c.raw << " from " << c.uri;
        EXPECT_EQ(bridge.accepts(c.raw, c.uri), c.refused.empty()) << c.raw;
    }
    ui.run_posted();
    EXPECT_TRUE(ui.scripts.empty());
}

TEST_F(BridgeTest, ShellOpenAnswersWithTheOpenersOutcome) {
    EXPECT_TRUE(send(R"({"key":"k3y","id":3,"kind":"open","url":"https://velmora.example/help"})"));
    EXPECT_EQ(ui.opened, std::vector<std::string>{"https://velmora.example/help"});
    EXPECT_EQ(ui.scripts.back(), R"(window.__VELMORA_NATIVE__.deliver(["settle",3,true,null]);)");
    ui.refuse = "url not allowed on the configured scope: file:///x";
    EXPECT_TRUE(send(R"({"key":"k3y","id":4,"kind":"open","url":"file:///x"})"));
    EXPECT_EQ(ui.scripts.back(),
              R"(window.__VELMORA_NATIVE__.deliver(["settle",4,false,"url not allowed on the configured scope: file:///x"]);)");
}

TEST_F(BridgeTest, AskAnswersWithTheUsersChoice) {
    EXPECT_TRUE(send(R"({"key":"k3y","id":4,"kind":"ask","text":"确定？","title":"t","dialogKind":"warning"})"));
    EXPECT_EQ(ui.asked, std::vector<std::string>{"确定？"});
    EXPECT_EQ(ui.scripts.back(), R"(window.__VELMORA_NATIVE__.deliver(["settle",4,true,true]);)");
}

TEST_F(BridgeTest, EventsReachThePageThroughTheEventLoop) {
    bridge.emit("tray-menu-show-tab", Json("plugins"));
    EXPECT_TRUE(ui.scripts.empty());
    ui.run_posted();
    EXPECT_EQ(ui.scripts.back(), R"(window.__VELMORA_NATIVE__.deliver(["emit","tray-menu-show-tab","plugins"]);)");
}

// A sync command's answer is handed on while its message is handled (so the
// view can send it back as that message's own answer), after the events
// made before it and still waiting for the event loop; an async command's
// answer waits for the loop like an event.
TEST_F(BridgeTest, AnswersAndEventsKeepTheOrderTheyWereMadeIn) {
    const std::string settled_version = std::string(R"(window.__VELMORA_NATIVE__.deliver(["settle",2,true,")") +
                                        VERSION + R"("]);)";
    bridge.emit("manifest-refreshed", Json::object({{"n", 1}}));
    ASSERT_TRUE(bridge.on_message(R"({"key":"k3y","id":2,"kind":"invoke","name":"app_get_version","args":{}})",
                                  "velmora://localhost/index.html"));
    ASSERT_EQ(ui.scripts.size(), 2u);
    EXPECT_EQ(ui.scripts[0], R"(window.__VELMORA_NATIVE__.deliver(["emit","manifest-refreshed",{"n":1}]);)");
    EXPECT_EQ(ui.scripts[1], settled_version);
    ui.run_posted();  // the loop's own hand-over finds nothing left
    EXPECT_EQ(ui.scripts.size(), 2u);

    // Not found and argument errors of sync commands are answered at once too.
    ASSERT_TRUE(bridge.on_message(R"({"key":"k3y","id":3,"kind":"invoke","name":"nope","args":{}})",
                                  "velmora://localhost/index.html"));
    ASSERT_TRUE(bridge.on_message(R"({"key":"k3y","id":4,"kind":"invoke","name":"dismiss_plugin","args":{}})",
                                  "velmora://localhost/index.html"));
    ASSERT_EQ(ui.scripts.size(), 4u);
    EXPECT_EQ(ui.scripts[2], R"(window.__VELMORA_NATIVE__.deliver(["settle",3,false,"command nope not found"]);)");
    EXPECT_EQ(ui.scripts[3],
              "window.__VELMORA_NATIVE__.deliver([\"settle\",4,false,\"invalid args `name` for command "
              "`dismiss_plugin`: command dismiss_plugin missing required key name\"]);");

    // An async command: its task answers on a worker; the loop hands it on,
    // behind an event made before it.
    ASSERT_TRUE(bridge.on_message(R"({"key":"k3y","id":5,"kind":"invoke","name":"account_usage_daily","args":{}})",
                                  "velmora://localhost/index.html"));
    ASSERT_TRUE(runtime.wait_idle(std::chrono::seconds(60)));
    bridge.emit("update-available", Json("9.9.9"));
    EXPECT_EQ(ui.scripts.size(), 4u);
    ui.run_posted();
    ASSERT_EQ(ui.scripts.size(), 6u);
    EXPECT_EQ(ui.scripts[4],
              "window.__VELMORA_NATIVE__.deliver([\"settle\",5,false,\"invalid args `days` for command "
              "`account_usage_daily`: command account_usage_daily missing required key days\"]);");
    EXPECT_EQ(ui.scripts[5], R"(window.__VELMORA_NATIVE__.deliver(["emit","update-available","9.9.9"]);)");

    // A sync answer made while the async answer above would still wait goes
    // after it.
    ASSERT_TRUE(bridge.on_message(R"({"key":"k3y","id":6,"kind":"invoke","name":"account_usage_daily","args":{}})",
                                  "velmora://localhost/index.html"));
    ASSERT_TRUE(runtime.wait_idle(std::chrono::seconds(60)));
    ASSERT_TRUE(bridge.on_message(R"({"key":"k3y","id":7,"kind":"invoke","name":"nope","args":{}})",
                                  "velmora://localhost/index.html"));
    ASSERT_EQ(ui.scripts.size(), 8u);
    EXPECT_NE(ui.scripts[6].find(R"(["settle",6,false,)"), std::string::npos) << ui.scripts[6];
    EXPECT_NE(ui.scripts[7].find(R"(["settle",7,false,)"), std::string::npos) << ui.scripts[7];
}

// The page holds the bridge: scripts and frames come from its own origin
// only; it may reach the API's origin.
TEST(ContentSecurityPolicy, DirectivesInOrderWithTheApiOrigin) {
    EXPECT_EQ(content_security_policy("https://api.velmora.example/api/v1", "n0nce"),
              "default-src 'self'; script-src 'self' 'unsafe-inline' 'nonce-n0nce'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data: https:; font-src 'self'; frame-src 'self'; connect-src 'self' "
              "https://api.velmora.example");
}

TEST(EmbeddedPage, FilesDecompressAndTheNonceIsFilled) {
    std::string html;
    ASSERT_TRUE(embedded_bytes("/index.html", html));
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    // Its scripts are its own files.
    for (auto at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
        const std::string tag = html.substr(at, html.find('>', at) - at);
        EXPECT_TRUE(tag == "<script src=\"app.js\"" || tag == "<script src=\"vendor/qrcode.min.js\"") << tag;
    }
    const std::string filled =
        fill_nonce(std::string("<script nonce=\"") + std::string(NONCE_PLACEHOLDER) + "\"></script>", "abc123");
    EXPECT_EQ(filled, "<script nonce=\"abc123\"></script>");
    for (const char* path :
         {"/app.js", "/style.css", "/vendor/qrcode.min.js", "/assets/qrcode-group.png", "/icons/tray.png"}) {
        std::string bytes;
        EXPECT_TRUE(embedded_bytes(path, bytes) && !bytes.empty()) << path;
    }
    std::string none;
    EXPECT_FALSE(embedded_bytes("/missing.js", none));
    // What the page may load: its own files, the group picture among them,
    // but not the program's icons.
    for (const char* path :
         {"/index.html", "/app.js", "/style.css", "/vendor/qrcode.min.js", "/assets/qrcode-group.png"})
        EXPECT_TRUE(is_page_file(path)) << path;
    EXPECT_FALSE(is_page_file("/icons/tray.png"));
    EXPECT_FALSE(is_page_file("/assets/other.png"));
}

}  // namespace
}  // namespace velmora::testing
