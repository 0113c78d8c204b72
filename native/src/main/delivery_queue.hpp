// What a page view hands to its page while the page's own bridge may not be
// there: before the first document has loaded, and while a new document
// loads. Deliveries wait and go out in the order they were made once the
// document's bridge is there.
//
// A new document drops what waited for the one before it, as the WebKitGTK
// view drops its outbox at each top-level navigation: what waited when the
// new document's navigation began was meant for a document that is gone.
// What was made after the navigation began waits for the new document, and
// so does everything made before the page's first document had its bridge
// (the start-up tasks' events: update found, bridge status, catalogue).
//
// Event-loop thread only; the view calls it from the webview's events.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>

#include "common/json.hpp"

namespace velmora::shell {

class DeliveryQueue {
public:
    using Send = std::function<void(const Json&)>;

    // send hands one delivery to the current document. At most `limit`
    // deliveries wait; beyond that the oldest is dropped (a page that never
    // comes up must not let them grow for the program's lifetime).
    explicit DeliveryQueue(Send send, std::size_t limit = 4096);

    // One delivery: sent now when the document's bridge is there, else kept.
    void deliver(Json message);

    // A top-level navigation to a new document has begun: deliveries wait
    // from now on.
    void navigation_started();

    // The new document replaced the one before it (its content is loading):
    // what waited since before its navigation began is dropped, unless no
    // document of the page has had its bridge yet.
    void document_replaced();

    // The current document's own bridge is there: what waits goes out, in
    // order, and later deliveries go out at once.
    void document_ready();

    // A navigation that was cancelled or failed before its document replaced
    // the current one: the current document is still there, and when it had
    // its bridge, what waits goes to it.
    void navigation_abandoned();

    // The view will never show the page: everything waiting and everything
    // delivered later is dropped.
    void close();

    bool ready() const { return ready_; }
    std::size_t waiting() const { return waiting_.size(); }
    // Deliveries dropped so far (a new document, the limit, a closed view).
    std::size_t dropped() const { return dropped_; }

private:
    void flush();

    Send send_;
    std::size_t limit_;
    std::deque<Json> waiting_;
    // How many of the waiting deliveries were made before the navigation in
    // progress began.
    std::size_t before_navigation_ = 0;
    bool ready_ = false;
    // Whether the current document had its bridge before the navigation in
    // progress began (it may get it back when the navigation is abandoned).
    bool ready_before_navigation_ = false;
    bool seen_ready_document_ = false;
    bool closed_ = false;
    bool flushing_ = false;
    std::size_t dropped_ = 0;
};

}  // namespace velmora::shell
