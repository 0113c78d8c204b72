// The page's way to native code, whatever carries its messages. The page's
// half (bridge_page.js) defines window.__VELMORA__ (invoke, listen,
// dialog.ask, dialog.message, shell.open); each call is one JSON message
// carrying this run's key. Native code accepts a message only with that key
// and only from the embedded page, then answers through
// window.__VELMORA_NATIVE__.deliver. A host adds only its transport: the
// program the page scheme's channel (WebKitGTK) or the webview's own channel
// (WebView2, page_transport.hpp), the development page host HTTP and an event
// stream.
//
// Answers and events reach the page in the order native code made them. What
// is made off the event-loop thread (events, async answers) waits in the
// bridge until the loop hands it on; an answer made while a message is
// handled (a sync command's) is handed on at once, after whatever waits.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/events.hpp"

namespace velmora::shell {

// What the bridge needs of the host it lives in.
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

// Whether two texts are the same, compared whole whatever differs first, so
// the time a refusal takes tells nothing about a key. For a host's own
// requests that carry the run's key but are no message (the development
// page host's event stream).
bool same_secret(std::string_view a, std::string_view b);

// The page's half bound to a run's key and a host's transport (see
// Bridge::page_script).
std::string bridge_page_script(std::string_view key, std::string_view transport);

// The script that hands one delivery to the page where the webview evaluates
// script for it.
std::string delivery_script(const Json& message);

// A message of the page as JSON. A lone UTF-16 surrogate escape (as
// JSON.stringify writes half of an emoji) and bytes that are not UTF-8 are
// read as U+FFFD; arrays and objects may nest json::MAX_NESTING deep. The
// error says which: "a message nested too deeply: ..." or "a message that is
// not JSON: ..." with the reader's message.
Result<Json> read_page_message(std::string_view raw);

// The top-level "key" (a text) and "id" (an integer) of a message, read
// without building it and however the rest of it reads; each none when it
// is not there (before the point where the text stops being JSON).
struct MessageHead {
    std::optional<std::string> key;
    std::optional<std::int64_t> id;
};
MessageHead read_message_head(std::string_view raw);

class Bridge final : public commands::EventSink {
public:
    // origin: where the embedded page is served, e.g. velmora://localhost.
    Bridge(std::string key, std::string origin, commands::Dispatcher& dispatcher, BridgeUi& ui);

    // 32 random bytes as hex, new for every run.
    static std::string new_key();

    // The script to run at document start in the top frame: the page's half
    // bound to this run's key and to the host's transport, a JavaScript
    // function expression that takes the page's half and returns the
    // transport (see bridge_page.js).
    std::string page_script(std::string_view transport) const;

    // The check every message of the page passes before anything else:
    // page_uri (the address of the page that sent it) on the page's origin,
    // JSON nesting no deeper than json::MAX_NESTING, this run's key, an
    // integer id and a kind that is a text. The message, or why it is
    // refused ("a message without this run's key", ...). A lone UTF-16
    // surrogate escape and bytes that are not UTF-8 are read as U+FFFD. Any
    // thread.
    Result<Json> check(std::string_view raw, std::string_view page_uri) const;

    // A message that passed the check, on the event-loop thread. A sync
    // command's answer has been handed to the page when this returns.
    void handle(const Json& message);

    // check alone, for a request that is no message to handle (a waiting
    // request of the page scheme's channel); a refusal is logged.
    bool accepts(std::string_view raw, std::string_view page_uri) const;

    // check, then handle; false when the message was refused: the reason
    // goes to the log and, for a request of the bridge's own page half, to
    // the page as its rejection (see refusal_id).
    bool on_message(std::string_view raw, std::string_view page_uri);

    // The id of a refused message that the page can be told about: it came
    // from the page's origin, and its first members (the page half sends the
    // key and the id first) carry this run's key and an integer id, however
    // the rest of it reads. None for anything else: a sender without the key
    // learns nothing, and a page's request is never rejected on its behalf.
    // Any thread.
    std::optional<std::int64_t> refusal_id(std::string_view raw, std::string_view page_uri) const;

    // Rejects the page's request id, refused for the reason why, with a
    // short text naming it; event-loop thread. For a host that checks
    // messages itself (on_message does this).
    void reject_refused(std::int64_t id, const std::string& why);

    // Broadcasts an event to the page; any thread.
    void emit(const std::string& name, const Json& payload) override;

private:
    // On the event-loop thread: what waits first, then this answer.
    void settle(std::int64_t id, bool ok, const Json& value);
    // Any thread: a delivery that the event loop hands on later.
    void queue(Json message);
    // On the event-loop thread: hands on what waits, in order.
    void drain();

    const std::string key_;
    const std::string origin_;
    commands::Dispatcher& dispatcher_;
    BridgeUi& ui_;
    std::mutex queued_mu_;
    std::vector<Json> queued_;
};

}  // namespace velmora::shell
