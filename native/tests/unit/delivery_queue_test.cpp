// The page view's deliveries while the page's own bridge may not be there:
// nothing is lost before the first document, the order holds, a new
// document drops what waited for the one before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/delivery_queue.hpp"

namespace velmora::shell {
namespace {

struct Page {
    std::vector<std::string> got;
    DeliveryQueue queue{[this](const Json& m) { got.push_back(m.get<std::string>()); }};
    void deliver(const std::string& s) { queue.deliver(Json(s)); }
};

using List = std::vector<std::string>;

TEST(DeliveryQueue, StartUpDeliveriesWaitForTheFirstDocumentsBridgeAndGoOutInOrder) {
    Page page;
    // Start-up tasks deliver before the view has any document; the first
    // document's navigation begins and its content replaces about:blank.
    page.deliver("update-available");
    page.queue.navigation_started();
    page.deliver("bridge status");
    page.queue.document_replaced();
    page.deliver("manifest-refreshed");
    EXPECT_TRUE(page.got.empty());
    page.queue.document_ready();
    EXPECT_EQ(page.got, (List{"update-available", "bridge status", "manifest-refreshed"}));
    page.deliver("answer");
    EXPECT_EQ(page.got.back(), "answer");
    EXPECT_EQ(page.queue.dropped(), 0u);
}

TEST(DeliveryQueue, ANewDocumentDropsWhatWaitedForTheOneBeforeAndKeepsWhatCameAfterItsNavigationBegan) {
    struct Case {
        const char* name;
        bool abandoned;       // the navigation is cancelled before its content came
        List expected;        // what the page gets
        std::size_t dropped;
    };
    const Case cases[] = {
        // A reload: made during the reload goes to the new document.
        {"reload", false, {"first", "during reload"}, 0},
        // A cancelled navigation: the old document is still there and gets
        // what waited.
        {"abandoned", true, {"first", "during reload"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        page.queue.navigation_started();
        page.queue.document_replaced();
        page.queue.document_ready();
        page.deliver("first");
        page.queue.navigation_started();
        page.deliver("during reload");
        EXPECT_EQ(page.got, List{"first"});
        if (c.abandoned) {
            page.queue.navigation_abandoned();
        } else {
            page.queue.document_replaced();
            page.queue.document_ready();
        }
        EXPECT_EQ(page.got, c.expected);
        EXPECT_EQ(page.queue.dropped(), c.dropped);
    }
}

TEST(DeliveryQueue, ASecondNavigationBeforeTheFirstDocumentCameDropsWhatWaitedAsWebKitGtkDoes) {
    Page page;
    page.queue.navigation_started();
    page.queue.document_replaced();
    page.queue.document_ready();
    // Reload, and another one before the first reload's document had its
    // bridge: what was made between the two was meant for a document that
    // never had its bridge, and goes as at each WebKitGTK navigation.
    page.queue.navigation_started();
    page.queue.document_replaced();
    page.deliver("for the document that never came up");
    page.queue.navigation_started();
    page.deliver("after the second navigation began");
    page.queue.document_replaced();
    page.queue.document_ready();
    EXPECT_EQ(page.got, List{"after the second navigation began"});
    EXPECT_EQ(page.queue.dropped(), 1u);
}

TEST(DeliveryQueue, TwoNavigationsBeforeTheFirstDocumentEverHadItsBridgeLoseNothing) {
    Page page;
    page.deliver("a");
    page.queue.navigation_started();
    page.deliver("b");
    page.queue.navigation_started();
    page.queue.document_replaced();
    page.queue.document_ready();
    EXPECT_EQ(page.got, (List{"a", "b"}));
}

TEST(DeliveryQueue, ADeliveryMadeWhileWaitingOnesGoOutJoinsTheEnd) {
    std::vector<std::string> got;
    DeliveryQueue* self = nullptr;
    DeliveryQueue queue([&](const Json& m) {
        got.push_back(m.get<std::string>());
        // A page message handled inside the send makes an answer at once.
        if (got.size() == 1) self->deliver(Json("made while sending"));
    });
    self = &queue;
    queue.deliver(Json("a"));
    queue.deliver(Json("b"));
    queue.document_ready();
    EXPECT_EQ(got, (List{"a", "b", "made while sending"}));
}

TEST(DeliveryQueue, AViewThatNeverComesUpKeepsAtMostItsLimitAndAClosedOneKeepsNothing) {
    std::vector<std::string> got;
    DeliveryQueue queue([&](const Json& m) { got.push_back(m.get<std::string>()); }, 3);
    for (const char* s : {"1", "2", "3", "4", "5"}) queue.deliver(Json(s));
    EXPECT_EQ(queue.waiting(), 3u);
    EXPECT_EQ(queue.dropped(), 2u);
    queue.document_ready();
    EXPECT_EQ(got, (List{"3", "4", "5"}));

    queue.navigation_started();
    queue.deliver(Json("6"));
    queue.close();
    queue.deliver(Json("7"));
    queue.document_ready();
    EXPECT_EQ(got, (List{"3", "4", "5"}));
    EXPECT_EQ(queue.waiting(), 0u);
    EXPECT_EQ(queue.dropped(), 4u);
}

}  // namespace
}  // namespace velmora::shell
