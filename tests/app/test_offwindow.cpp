// Work done off the window thread: the window thread takes its events
// while the work runs (work that waits for an event of the window thread
// ends), shows the work's progress meanwhile, and gets the work's result or
// what it threw.
#include "app/offwindow.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

namespace {

// Waits until flag is set, for at most about a minute (a guard against a
// hang, not a measure of time); true when it was set.
bool waitFor(const std::atomic<bool> &flag)
{
    for (int i = 0; i < 60000 && !flag; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag;
}

} // namespace

TEST(OffWindowThread, TheWindowTakesItsEventsWhileTheWorkRuns)
{
    std::atomic<bool> timerFired{false}, shownAfterProgress{false};
    const std::thread::id window = std::this_thread::get_id();
    std::thread::id worker;
    ProgressRelay relay;
    // the work ends only after a timer of the window thread has fired, and
    // after the window has shown the progress it set
    QTimer::singleShot(0, [&] { timerFired = true; });
    const int result = runOffWindowThread(
        [&] {
            worker = std::this_thread::get_id();
            if (!waitFor(timerFired))
                return -1;
            relay.set(42);
            return waitFor(shownAfterProgress) ? 7 : -2;
        },
        [&] {
            if (relay.get() == 42)
                shownAfterProgress = true;
        });
    EXPECT_EQ(result, 7);
    EXPECT_NE(worker, window);
}

TEST(OffWindowThread, WhatTheWorkThrowsReachesTheCaller)
{
    EXPECT_THROW(runOffWindowThread([]() -> int { throw std::bad_alloc(); }), std::bad_alloc);
    bool ran = false;
    runOffWindowThread([&ran] { ran = true; });
    EXPECT_TRUE(ran);
}
