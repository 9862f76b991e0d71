#include "image/sharedpass.h"

#include <atomic>

namespace {

std::atomic<int> g_workers{0};

} // namespace

void setFrameWorkers(int count)
{
    if (count < 0)
        count = 0;
    if (count > kMaximumWorkers)
        count = kMaximumWorkers;
    g_workers.store(count, std::memory_order_relaxed);
}

int frameWorkers()
{
    const int fixed = g_workers.load(std::memory_order_relaxed);
    if (fixed > 0)
        return fixed;
    const unsigned hardware = std::thread::hardware_concurrency();
    if (hardware == 0)
        return 1;
    return hardware < 4 ? static_cast<int>(hardware) : 4;
}

int workersFor(long long n)
{
    if (n < kSharedPassMinimum)
        return 1;
    return frameWorkers();
}
