/*
 * Checks that work on large frames is split over a worker count that follows the calling thread's
 * CPU mask, and that the threads behind it are reused. Histogram fills serve as the workload: a
 * fill with one worker gives the reference counts, and fills with four workers, first in sequence
 * and then from several threads at once, must match it exactly. Worker count and pass threads are
 * process-wide state, so each test holds a guard and the second allows for threads started
 * earlier.
 */
#include "image/histogram.h"
#include "image/sharedpass.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// The destructor also runs when a failed ASSERT returns early, so a count forced by one test does
// not carry over into the next.
struct WorkersGuard
{
    ~WorkersGuard() { setFrameWorkers(0); }
};

// The scheduler states of this process's threads other than the calling one.
std::vector<char> otherThreadStates()
{
    std::vector<char> states;
    const std::string self = std::to_string(::gettid());
    DIR *dir = ::opendir("/proc/self/task");
    if (dir == nullptr)
        return states;
    while (dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == self)
            continue;
        // A thread that ends after being listed leaves the line empty; no parenthesis is found and
        // it is skipped.
        std::ifstream stat("/proc/self/task/" + name + "/stat");
        std::string line;
        std::getline(stat, line);
        // The thread name sits in parentheses and may itself hold spaces or a ')', so the last one
        // is sought. In "12 (a) b) S" it is at index 8 and the state at 10.
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size())
            states.push_back(line[close + 2]);
    }
    ::closedir(dir);
    return states;
}

std::vector<float> noisyFrame(int n)
{
    // The fixed seed gives the same frame on each run.
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(100.0f, 15.0f);
    std::vector<float> frame(static_cast<std::size_t>(n));
    for (float &v : frame)
        v = noise(rng);
    return frame;
}

} // namespace

// The workers follow the CPUs the process may run on, not the machine's.
TEST(SharedPass, WorkersFollowTheAffinityMask)
{
    WorkersGuard guard;
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(availableProcessors(), CPU_COUNT(&original));
    const int expected = CPU_COUNT(&original) < 4 ? CPU_COUNT(&original) : 4;
    EXPECT_EQ(frameWorkers(), expected);

    int first = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu)
        if (CPU_ISSET(cpu, &original))
            first = cpu;
    ASSERT_GE(first, 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // Pid 0 means the calling thread. The results are stored first and compared only once the
    // original mask is back, so the narrowed mask lasts as briefly as possible.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int onOne = availableProcessors();
    const int workersOnOne = frameWorkers();
    const int largeOnOne = workersFor(1 << 22);
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(onOne, 1);
    EXPECT_EQ(workersOnOne, 1);
    EXPECT_EQ(largeOnOne, 1);

    setFrameWorkers(3);
    EXPECT_EQ(frameWorkers(), 3);
    EXPECT_EQ(workersFor(kSharedPassMinimum - 1), 1);
}

// The pass threads are started once and sleep between passes; passes started
// from several threads at once still give the one-thread results.
TEST(SharedPass, ThreadsAreKeptAndSleepBetweenPasses)
{
    WorkersGuard guard;
    // Other tests may have had more threads started already.
    const int before = sharedPassThreadsStarted();
    const int n = 1 << 20;
    const std::vector<float> frame = noisyFrame(n);
    setFrameWorkers(1);
    Histogram alone;
    ASSERT_TRUE(alone.fill(frame.data(), n, 1000));

    setFrameWorkers(4);
    Histogram shared;
    ASSERT_TRUE(shared.fill(frame.data(), n, 1000));
    EXPECT_EQ(shared.counts, alone.counts);
    const int started = sharedPassThreadsStarted();
    EXPECT_GE(started, 1);
    // With no threads before, four workers may add at most 3; with 5 already started, the total
    // must stay at 5.
    EXPECT_LE(started, before > 3 ? before : 3);
    for (int pass = 0; pass < 20; ++pass) {
        Histogram again;
        ASSERT_TRUE(again.fill(frame.data(), n, 1000));
        ASSERT_EQ(again.counts, alone.counts);
    }
    EXPECT_EQ(sharedPassThreadsStarted(), started);

    // Between passes every other thread of the process ends up waiting
    // (state S), where a spinning one would stay runnable.
    bool allSleep = false;
    for (int tries = 0; tries < 2000 && !allSleep; ++tries) {
        const std::vector<char> states = otherThreadStates();
        // Requiring at least the started number keeps an empty list, as from a failed opendir,
        // from passing as all asleep.
        allSleep = static_cast<int>(states.size()) >= started;
        for (char state : states)
            allSleep = allSleep && state == 'S';
        if (!allSleep)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(allSleep);

    // Each caller writes only its own slot, so no lock is needed. A failed or differing pass
    // empties the slot, which then fails the comparison made after the joins.
    std::vector<std::vector<std::int32_t>> counts(4);
    std::vector<std::thread> callers;
    for (std::size_t k = 0; k < counts.size(); ++k)
        callers.emplace_back([&, k] {
            for (int pass = 0; pass < 5; ++pass) {
                Histogram h;
                if (!h.fill(frame.data(), n, 1000) || (!counts[k].empty() && counts[k] != h.counts)) {
                    counts[k].clear();
                    return;
                }
                counts[k] = h.counts;
            }
        });
    for (std::thread &t : callers)
        t.join();
    for (const auto &c : counts)
        EXPECT_EQ(c, alone.counts);
    EXPECT_EQ(sharedPassThreadsStarted(), started);
}
