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
// it must never end the program from inside the webview's callback. The
// page's request is rejected with the reason.
TEST_F(BridgeTest, AKindThatIsNotTextIsRefused) {
    for (const char* kind : {"1", "null", "true", "[\"invoke\"]", "{\"a\":1}"}) {
        const std::string msg = std::string(R"({"key":"k3y","id":5,"kind":)") + kind + R"(,"name":"nope"})";
        bool accepted = true;
        EXPECT_NO_THROW(accepted = send(msg)) << msg;
        EXPECT_FALSE(accepted) << msg;
        ASSERT_FALSE(ui.scripts.empty());
        EXPECT_EQ(ui.scripts.back(), "window.__VELMORA_NATIVE__.deliver([\"settle\",5,false,\"the program refused the "
                                     "call: a message whose kind is not a text\"]);");
    }
    ui.scripts.clear();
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
        {"k3y", page, "a message that is not JSON: "},
        {"", page, "a message that is not JSON: "},
        {"[]", page, "a message that is not a JSON object"},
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
        EXPECT_EQ(checked ? std::string() : checked.error().substr(0, c.refused.size()), c.refused)
            << c.raw << " from " << c.uri;
        EXPECT_EQ(bridge.accepts(c.raw, c.uri), c.refused.empty()) << c.raw;
    }
    ui.run_posted();
    EXPECT_TRUE(ui.scripts.empty());
}

// The page's texts may hold a lone UTF-16 surrogate (JSON.stringify writes
// it as an escape the JSON reader refuses) or, from a webview, bytes that are
// not UTF-8: both reach the command as U+FFFD. Whole pairs, other escapes and
// an escaped backslash before "ud83d" stay as they are.
TEST_F(BridgeTest, LoneSurrogatesAndBrokenBytesAreReadAsReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string name_json, name;
    };
    const std::vector<Case> cases = {
        {R"(a\ud83d)", "a" + fffd},
        {R"(\ud83db)", fffd + "b"},
        {R"(\uDE00\uD83D)", fffd + fffd},
        {R"(\ud83d\ud83d\ude00)", fffd + "\xF0\x9F\x98\x80"},
        {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
        {R"(\\ud83d\"\n\u00e9)", "\\ud83d\"\n\xC3\xA9"},
        {"x\xFFy\xE4", "x" + fffd + "y" + fffd},
        {R"(\ud8)", ""},  // not an escape at all: still not JSON
    };
    for (const auto& c : cases) {
        ui.scripts.clear();
        const std::string msg = R"({"key":"k3y","id":8,"kind":"invoke","name":")" + c.name_json + R"(","args":{}})";
        const bool accepted = send(msg);
        ASSERT_EQ(ui.scripts.size(), 1u) << msg;
        if (c.name.empty()) {
            EXPECT_FALSE(accepted) << msg;
            EXPECT_NE(ui.scripts[0].find("the program refused the call: a message that is not JSON: "),
                      std::string::npos)
                << ui.scripts[0];
            continue;
        }
        EXPECT_TRUE(accepted) << msg;
        EXPECT_EQ(ui.scripts[0], "window.__VELMORA_NATIVE__.deliver([\"settle\",8,false," +
                                     Json("command " + c.name + " not found").dump() + "]);")
            << msg;
    }
    // Member names too, and the text reaches a command whole.
    auto checked = bridge.check(R"({"key":"k3y","id":1,"kind":"invoke","args":{"d\udc00":"\ud800\ud800"}})",
                                "velmora://localhost/index.html");
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ((*checked)["args"], Json::object({{"d" + fffd, fffd + fffd}}));
}

// Every request of the page's own half gets an answer: one that native code
// refuses after it has seen this run's key and an id (the page half sends
// them first) is rejected with the reason, however the rest of it reads.
// Senders without the key, or from another origin, get nothing.
TEST_F(BridgeTest, ARefusedRequestOfThePageIsRejectedWithItsReason) {
    std::string deep;
    for (int i = 0; i < 200; ++i) deep += "[";
    deep += "1";
    for (int i = 0; i < 200; ++i) deep += "]";
    std::string deep_but_allowed;
    for (int i = 0; i < 100; ++i) deep_but_allowed += "[";
    for (int i = 0; i < 100; ++i) deep_but_allowed += "]";
    const std::string page = "velmora://localhost/index.html";
    struct Case {
        std::string raw, uri, answer;  // answer: empty when the page gets nothing
    };
    const std::vector<Case> cases = {
        {R"({"key":"k3y","id":11,"kind":"invoke","name":"nope","args":)" + deep + "}", page,
         "the program refused the call: a message nested too deeply: recursion limit exceeded: more than 128 "
         "nested arrays or objects"},
        {R"({"kind":"invoke","args":)" + deep + R"(,"name":"nope","id":12,"key":"k3y"})", page,
         "the program refused the call: a message nested too deeply: recursion limit exceeded: more than 128 "
         "nested arrays or objects"},
        {R"({"key":"k3y","id":13,"kind":"invoke","args":{"a":)", page,
         "the program refused the call: a message that is not JSON: "},
        {R"({"key":"k3y","id":14,"kind":"invoke","args":{}} trailing)", page,
         "the program refused the call: a message that is not JSON: "},
        {R"({"key":"k3y","id":15,"kind":7})", page, "the program refused the call: a message whose kind is not a text"},
        {R"({"key":"k3z","id":16,"kind":"invoke","args":)" + deep + "}", page, ""},
        {R"({"id":17,"kind":"invoke","args":)" + deep + "}", page, ""},
        {R"({"key":"k3y","id":"18","kind":"invoke","args":)" + deep + "}", page, ""},
        {R"({"key":"k3y","id":19,"kind":"invoke","args":)" + deep + "}", "velmora://localhost.evil/", ""},
        {R"([{"key":"k3y","id":20}])", page, ""},
        {R"({"x":{"key":"k3y","id":21},"kind":7})", page, ""},
    };
    for (const auto& c : cases) {
        ui.scripts.clear();
        EXPECT_FALSE(send(c.raw, c.uri)) << c.raw.substr(0, 80);
        if (c.answer.empty()) {
            EXPECT_TRUE(ui.scripts.empty()) << c.raw.substr(0, 80) << ": " << ui.scripts[0];
            continue;
        }
        ASSERT_EQ(ui.scripts.size(), 1u) << c.raw.substr(0, 80);
        EXPECT_EQ(ui.scripts[0].rfind("window.__VELMORA_NATIVE__.deliver([\"settle\",", 0), 0u) << ui.scripts[0];
        EXPECT_NE(ui.scripts[0].find(",false,\"" + c.answer), std::string::npos) << ui.scripts[0];
    }
    // Nesting within the limit goes through.
    ui.scripts.clear();
    EXPECT_TRUE(send(R"({"key":"k3y","id":22,"kind":"invoke","name":"nope","args":{"a":)" + deep_but_allowed + "}}"));
    ASSERT_EQ(ui.scripts.size(), 1u);
    EXPECT_EQ(ui.scripts[0], R"(window.__VELMORA_NATIVE__.deliver(["settle",22,false,"command nope not found"]);)");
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

// The page holding the bridge never leaves its origin: a link the user
// followed elsewhere goes to the browser, any other navigation elsewhere is
// refused.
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
