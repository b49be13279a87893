// Calls onto the UI thread while no Qt application exists (before it is
// made, or after a late worker outlived it).
#include <gtest/gtest.h>

#include <thread>

#include "platform/ui_thread.h"

namespace {

TEST(UiThreadWithoutApplication, TheMainThreadRunsItsOwnCalls) {
    EXPECT_TRUE(platform::IsUiThread());
    EXPECT_EQ(platform::RunOnUiThread([] { return 7; }), 7);
}

TEST(UiThreadWithoutApplication, AnotherThreadRunsNothingAndGetsTheDefault) {
    bool isUiThread = true;
    bool ran = false;
    int result = -1;
    std::thread worker([&] {
        isUiThread = platform::IsUiThread();
        result = platform::RunOnUiThread([&] {
            ran = true;
            return 7;
        });
    });
    worker.join();
    EXPECT_FALSE(isUiThread);
    EXPECT_FALSE(ran);
    EXPECT_EQ(result, 0);
}

}  // namespace
