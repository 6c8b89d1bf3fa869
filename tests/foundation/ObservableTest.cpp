/*
 * Checks that an observable value calls its subscribers when it changes, and that a subscription
 * lasts as long as its token, whichever of the two is destroyed first.
 */
#include "foundation/Observable.h"

#include <gtest/gtest.h>

#include <vector>

namespace kx {

TEST(Observable, NotifiesOnlyOnChangeAndUntilTokenDies) {
    Observable<int> value(1);
    std::vector<int> seen;
    {
        // Subscribing does not deliver the current value: seen starts with 2, not 1.
        auto token = value.subscribe([&](const int& v) { seen.push_back(v); });
        EXPECT_FALSE(value.set(1));
        EXPECT_TRUE(value.set(2));
        EXPECT_TRUE(value.set(3));
        EXPECT_FALSE(value.set(3));
    }
    value.set(4);
    EXPECT_EQ(seen, (std::vector<int>{2, 3}));
    EXPECT_EQ(value.get(), 4);
    EXPECT_EQ(value.subscriberCount(), 0u);
}

TEST(Observable, HandlerMayEndItsOwnSubscription) {
    Observable<std::string> value;
    Subscription token;
    int calls = 0;
    // The handler destroys its own subscription while set is still notifying, so the second set
    // must not reach it.
    token = value.subscribe([&](const std::string&) {
        ++calls;
        token.reset();
    });
    value.set("a");
    value.set("b");
    EXPECT_EQ(calls, 1);
}

TEST(Observable, TokenMayOutliveTheObservable) {
    Subscription token;
    {
        Observable<int> value;
        token = value.subscribe([](const int&) {});
    }
    token.reset(); // must not touch freed memory
    SUCCEED();
}

} // namespace kx
