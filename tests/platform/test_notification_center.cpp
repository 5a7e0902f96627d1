/*
 * Checks that posts reach observers by name, in the order they were added and on the posting
 * thread. The handlers append to a shared list, whose order shows who was called. Some of them add
 * or remove observers or post again while a delivery is running, which must neither call a removed
 * observer nor one just added.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <thread>

using ks::Notification;
using ks::NotificationCenter;

TEST(NotificationCenter, DeliversByNameWithPayload) {
    NotificationCenter c;
    QStringList seen;
    int token = 0;
    c.addObserver("CSClicked", [&](const Notification& n) {
        seen << "clicked:" + n.userInfo.value("csID").toString();
        EXPECT_EQ(n.object, &token);
    });
    c.addObserver("Other", [&](const Notification&) { seen << "other"; });
    // An empty name subscribes to every post, including "Unobserved", which has no observer of its
    // own.
    c.addObserver({}, [&](const Notification& n) { seen << "all:" + n.name; });

    c.post("CSClicked", {{"csID", 42}}, &token);
    c.post("Unobserved");
    EXPECT_EQ(seen, (QStringList{"clicked:42", "all:CSClicked", "all:Unobserved"}));
}

TEST(NotificationCenter, ObserversChangeDuringDelivery) {
    NotificationCenter c;
    QStringList seen;
    NotificationCenter::ObserverId second = 0, self = 0;
    // The handler reads both ids by reference, as they are assigned only when addObserver()
    // returns, before the first post.
    self = c.addObserver("n", [&](const Notification&) {
        seen << "first";
        c.removeObserver(self);    // itself
        c.removeObserver(second);  // one not yet called
        c.addObserver("n", [&](const Notification&) { seen << "added"; });
    });
    second = c.addObserver("n", [&](const Notification&) { seen << "second"; });
    c.addObserver("n", [&](const Notification&) { seen << "third"; });

    c.post("n");
    EXPECT_EQ(seen, (QStringList{"first", "third"}));  // the added one waits for the next post
    seen.clear();
    c.post("n");
    EXPECT_EQ(seen, (QStringList{"third", "added"}));
    // Left are "third" and "added"; the first post removed the other two.
    EXPECT_EQ(c.observerCount(), 2);
}

TEST(NotificationCenter, NestedPostsAndRemovalByOwner) {
    NotificationCenter c;
    QStringList seen;
    int ownerA = 0, ownerB = 0;
    c.addObserver("outer", [&](const Notification&) {
        seen << "outer";
        // The inner post runs to its end inside this handler, so its removal of ownerB takes
        // effect before the outer delivery goes on to "b-outer".
        c.post("inner");
    }, &ownerA);
    c.addObserver("inner", [&](const Notification&) {
        seen << "inner";
        c.removeObservers(&ownerB);
    }, &ownerA);
    c.addObserver("outer", [&](const Notification&) { seen << "b-outer"; }, &ownerB);

    c.post("outer");
    EXPECT_EQ(seen, (QStringList{"outer", "inner"}));  // b was removed before its turn
    c.removeObservers(&ownerA);
    EXPECT_EQ(c.observerCount(), 0);
    c.removeObservers(nullptr);  // no owner: nothing happens
}

TEST(NotificationCenter, DeliveredOnThePostingThread) {
    NotificationCenter c;
    std::thread::id handledOn;
    c.addObserver("n", [&](const Notification&) { handledOn = std::this_thread::get_id(); });
    std::thread t([&] { c.post("n"); });
    // Taken before join(), after which the thread object no longer has an id.
    const auto poster = t.get_id();
    t.join();
    EXPECT_EQ(handledOn, poster);
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}
