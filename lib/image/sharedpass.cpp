/*
 * Keeps one process-wide set of threads that help a calling thread with a pass, and decides how
 * many threads a pass uses. A caller claims the threads, may hand them a job, and then releases
 * them; a mutex stays held throughout, so a second pass is turned away instead of waiting. A job
 * is published by raising a generation number, which sleeping threads compare with the last one
 * they saw. A count of unfinished helpers tells the release when the job's context is no longer in
 * use.
 */
#include "image/sharedpass.h"

#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

std::atomic<int> g_workers{0};

// The pass threads: started on demand (never more than kMaximumWorkers - 1),
// each waiting for the next job with its own number.
class ThreadPool
{
public:
    ~ThreadPool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread &t : threads_)
            t.join();
    }

    // A result of 0 still holds owner_, so everything but -1 calls for a release(). The result can
    // fall short: with 7 wanted, 3 threads running and no more to be had, it is 3.
    int claim(int wanted)
    {
        if (!owner_.try_lock())
            return -1;
        if (wanted > kMaximumWorkers - 1)
            wanted = kMaximumWorkers - 1;
        std::lock_guard<std::mutex> lock(mutex_);
        while (int(threads_.size()) < wanted) {
            const int self = int(threads_.size()) + 1;
            // Read under the lock, so the new thread neither takes an earlier job for a new one
            // nor misses one published before it first waits.
            const unsigned seen = generation_;
            try {
                threads_.emplace_back([this, self, seen] { serve(self, seen); });
            } catch (const std::system_error &) {
                break;
            }
            started_.fetch_add(1, std::memory_order_relaxed);
        }
        return wanted < int(threads_.size()) ? wanted : int(threads_.size());
    }

    void run(void (*job)(void *, int), void *context, int helpers)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = job;
            context_ = context;
            helpers_ = helpers;
            remaining_ = helpers;
            ++generation_;
        }
        wake_.notify_all();
    }

    // Must run on the thread that claimed, as it unlocks owner_. Without a run() in between,
    // remaining_ is 0 and the wait ends at once.
    void release()
    {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [&] { return remaining_ == 0; });
        }
        owner_.unlock();
    }

    int started() const { return started_.load(std::memory_order_relaxed); }

private:
    // seen is the last job's number when the thread was started.
    void serve(int self, unsigned seen)
    {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_)
                return;
            seen = generation_;
            // Threads beyond the helpers are not counted in remaining_ and must not lower it: with
            // helpers_ at 3, thread 4 goes back to sleep.
            if (self > helpers_)
                continue;
            void (*job)(void *, int) = job_;
            void *context = context_;
            // Unlocked while the job runs, or the helpers would work one after another.
            lock.unlock();
            job(context, self);
            lock.lock();
            if (--remaining_ == 0)
                done_.notify_all();
        }
    }

    std::mutex owner_;  // held by the pass that has the threads
    std::mutex mutex_;  // guards what follows
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
    void (*job_)(void *, int) = nullptr;
    void *context_ = nullptr;
    int helpers_ = 0;
    int remaining_ = 0;
    unsigned generation_ = 0;
    bool stopping_ = false;
    std::atomic<int> started_{0};
};

ThreadPool &pool()
{
    static ThreadPool threads;
    return threads;
}

} // namespace

namespace sharedpass_detail {

int Pool::claim(int wanted)
{
    return pool().claim(wanted);
}

void Pool::run(void (*job)(void *, int), void *context, int helpers)
{
    pool().run(job, context, helpers);
}

void Pool::release()
{
    pool().release();
}

} // namespace sharedpass_detail

void setFrameWorkers(int count)
{
    // A negative count becomes 0, which frameWorkers() takes as the default.
    if (count < 0)
        count = 0;
    if (count > kMaximumWorkers)
        count = kMaximumWorkers;
    g_workers.store(count, std::memory_order_relaxed);
}

int availableProcessors()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return count;
    }
#endif
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : static_cast<int>(hardware);
}

int frameWorkers()
{
    const int fixed = g_workers.load(std::memory_order_relaxed);
    if (fixed > 0)
        return fixed;
    const int processors = availableProcessors();
    return processors < 4 ? processors : 4;
}

int workersFor(long long n)
{
    if (n < kSharedPassMinimum)
        return 1;
    return frameWorkers();
}

int sharedPassThreadsStarted()
{
    return pool().started();
}
