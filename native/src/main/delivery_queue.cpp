#include "main/delivery_queue.hpp"

#include <utility>

namespace velmora::shell {

DeliveryQueue::DeliveryQueue(Send send, std::size_t limit) : send_(std::move(send)), limit_(limit ? limit : 1) {}

void DeliveryQueue::deliver(Json message) {
    if (closed_) {
        ++dropped_;
        return;
    }
    // While waiting ones go out, a new one joins them (send may make one:
    // a page message handled inside it), so the order holds.
    if (ready_ && !flushing_) {
        send_(message);
        return;
    }
    waiting_.push_back(std::move(message));
    if (waiting_.size() > limit_) {
        waiting_.pop_front();
        ++dropped_;
        if (before_navigation_ > 0) --before_navigation_;
    }
}

void DeliveryQueue::navigation_started() {
    // The current document stays until the new one replaces it; when it had
    // its bridge, an abandoned navigation gives it back. Whatever waits now
    // was made before this navigation began: on WebKitGTK each navigation
    // empties the outbox.
    ready_before_navigation_ = ready_ || ready_before_navigation_;
    ready_ = false;
    before_navigation_ = waiting_.size();
}

void DeliveryQueue::document_replaced() {
    ready_ = false;
    ready_before_navigation_ = false;
    if (seen_ready_document_ && before_navigation_ > 0) {
        dropped_ += before_navigation_;
        waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(before_navigation_));
    }
    before_navigation_ = 0;
}

void DeliveryQueue::document_ready() {
    if (closed_) return;
    ready_ = true;
    ready_before_navigation_ = false;
    seen_ready_document_ = true;
    before_navigation_ = 0;
    flush();
}

void DeliveryQueue::navigation_abandoned() {
    if (ready_before_navigation_) {
        document_ready();
        return;
    }
    // No document with a bridge to return to: what waits keeps waiting for
    // the next one.
    before_navigation_ = 0;
}

void DeliveryQueue::close() {
    closed_ = true;
    ready_ = false;
    dropped_ += waiting_.size();
    waiting_.clear();
    before_navigation_ = 0;
}

void DeliveryQueue::flush() {
    if (flushing_) return;
    flushing_ = true;
    while (ready_ && !waiting_.empty()) {
        Json message = std::move(waiting_.front());
        waiting_.pop_front();
        send_(message);
    }
    flushing_ = false;
}

}  // namespace velmora::shell
