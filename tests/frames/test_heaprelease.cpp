// The release of a command's buffers on a thread of its own.
#include "frames/framereadahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Log
{
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;

    void note(int what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(what);
        threads.push_back(std::this_thread::get_id());
    }
};

} // namespace

TEST(HeapReleaseInBackground, ReleasesOffTheCallersThreadAndIsDoneWhenWaitedFor)
{
    Log log;
    std::vector<std::unique_ptr<std::vector<float>>> buffers;
    for (int i = 0; i < 4; ++i)
        buffers.emplace_back(new std::vector<float>(1 << 20, 1.0f));
    {
        HeapReleaseInBackground releasing;
        releasing.start([&] {
            // long enough that a wait which returned early would see it undone
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            buffers.clear();
            log.note(1);
        });
        // A second release waits for the first before it starts.
        releasing.start([&] { log.note(2); });
        releasing.wait();
        ASSERT_EQ(log.order, (std::vector<int>{1, 2}));
        EXPECT_TRUE(buffers.empty());
        for (const std::thread::id &id : log.threads)
            EXPECT_NE(id, std::this_thread::get_id());

        // The destructor waits for one not waited for.
        releasing.start([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            log.note(3);
        });
    }
    EXPECT_EQ(log.order, (std::vector<int>{1, 2, 3}));

    // Waiting with nothing started returns at once.
    HeapReleaseInBackground idle;
    idle.wait();
}
