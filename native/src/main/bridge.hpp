// The page's way to native code. A script injected at document start defines
// window.__VELMORA__ (invoke, listen, dialog.ask, dialog.message, shell.open);
// each call posts one JSON message carrying this run's key. Native code
// accepts a message only with that key and only while the embedded page is
// the one shown, then answers through window.__VELMORA_NATIVE__.
//
// Answers and events reach the page in the order native code made them. What
// is made off the event-loop thread (events, async answers) waits in the
// bridge until the loop hands it on; an answer made while a message is
// handled (a sync command's) is handed on at once, after whatever waits.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/events.hpp"

namespace velmora::shell {

// What the bridge needs of the window it lives in.
class BridgeUi {
public:
    virtual ~BridgeUi() = default;
    // Runs fn on the event-loop thread (from any thread).
    virtual void post(std::function<void()> fn) = 0;
    // Hands one answer or event to the page (event-loop thread): the array
    // ["settle", id, ok, value] or ["emit", name, payload]. Called while the
    // page's message is handled for the answers made then (a sync command's).
    virtual void deliver(const Json& message) = 0;
    virtual void ask(const std::string& text, const std::string& title, const std::string& kind,
                     std::function<void(bool)> done) = 0;
    virtual void message(const std::string& text, const std::string& title, const std::string& kind,
                         std::function<void()> done) = 0;
    // Opens an address with the system's handler, within the shell-open scope.
    virtual Status open_url(const std::string& url) = 0;
};

// The script that hands one delivery to the page where the webview evaluates
// script for it.
std::string delivery_script(const Json& message);

class Bridge final : public commands::EventSink {
public:
    // origin: where the embedded page is served, e.g. velmora://localhost.
    // channel: the address where the view takes the page's messages as
    // requests (and hands deliveries to a waiting one); empty where the
    // webview's own message channel and script evaluation carry them.
    Bridge(std::string key, std::string origin, commands::Dispatcher& dispatcher, BridgeUi& ui,
           std::string channel = {});

    // 32 random bytes as hex, new for every run.
    static std::string new_key();

    // The script to inject at document start in the top frame.
    std::string init_script() const;

    // One message from the page, on the event-loop thread; page_uri is the
    // address the view shows. False when the message was refused. A sync
    // command's answer has been handed to the page when this returns.
    bool on_message(std::string_view raw, std::string_view page_uri);

    // Broadcasts an event to the page; any thread.
    void emit(const std::string& name, const Json& payload) override;

private:
    // On the event-loop thread: what waits first, then this answer.
    void settle(std::int64_t id, bool ok, const Json& value);
    // Any thread: a delivery that the event loop hands on later.
    void queue(Json message);
    // On the event-loop thread: hands on what waits, in order.
    void drain();

    std::string key_;
    std::string origin_;
    std::string channel_;
    commands::Dispatcher& dispatcher_;
    BridgeUi& ui_;
    std::mutex queued_mu_;
    std::vector<Json> queued_;
};

}  // namespace velmora::shell
