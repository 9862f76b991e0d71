// Whole-frame passes over large frames share the frame out in chunks of
// consecutive pixels among a few threads.  The passes that do this combine
// the threads' results exactly (integer counts, minima and maxima, or
// element-wise results), so the outcome never depends on the split.
#ifndef TESRAP_IMAGE_SHAREDPASS_H
#define TESRAP_IMAGE_SHAREDPASS_H

#include <atomic>
#include <system_error>
#include <thread>

// Frames of fewer pixels are done on the calling thread: below this, starting
// threads costs more than it saves.
constexpr int kSharedPassMinimum = 1 << 18;
// The most threads a pass uses.
constexpr int kMaximumWorkers = 16;

// Sets how many threads a pass over a large frame uses (clamped to
// 1..kMaximumWorkers); 0 restores the default, the processor's threads but no
// more than 4 (memory bandwidth is shared, so more gain little).
void setFrameWorkers(int count);
int frameWorkers();

// How many threads a pass over n pixels uses: 1 below kSharedPassMinimum.
int workersFor(long long n);

namespace sharedpass_detail {

// All participants wait until the last one arrives.  Waiting spins with
// yields: the phases it separates take a millisecond or less, and the chunks
// keep the participants' shares even.
class SpinBarrier
{
public:
    explicit SpinBarrier(int count) : count_(count) {}
    void wait()
    {
        const int generation = generation_.load(std::memory_order_acquire);
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == count_) {
            arrived_.store(0, std::memory_order_relaxed);
            generation_.fetch_add(1, std::memory_order_acq_rel);
            return;
        }
        while (generation_.load(std::memory_order_acquire) == generation)
            std::this_thread::yield();
    }
    int count_;

private:
    std::atomic<int> arrived_{0};
    std::atomic<int> generation_{0};
};

} // namespace sharedpass_detail

// The pixels a worker takes at a time (a multiple of 64, so that no two
// workers write into one cache line of an output).
constexpr int kPassChunk = 1 << 15;

// Runs phases 0..phases-1 over the pixels 0..n-1: in each phase,
// work(phase, begin, end, worker) for chunks that together cover 0..n-1 once,
// then between(phase) on the calling thread once the whole phase is done and
// before the next one starts.  The chunks are shared out among the calling
// thread (worker 0) and up to workers - 1 threads started for the call
// (workers 1, 2, ...), each taking the next chunk when it is done with one,
// so a worker that starts late or runs slowly takes fewer.  When fewer
// threads can be started, the ones there are do the rest.  With one worker,
// each phase is one call work(phase, 0, n, 0) on the calling thread.
template <typename Work, typename Between>
void runSharedPhases(int n, int workers, int phases, Work work, Between between)
{
    if (workers > kMaximumWorkers)
        workers = kMaximumWorkers;
    if (workers < 2 || n <= kPassChunk) {
        for (int phase = 0; phase < phases; ++phase) {
            work(phase, 0, n, 0);
            between(phase);
        }
        return;
    }
    std::atomic<int> participants{0};
    std::atomic<int> next{0};
    sharedpass_detail::SpinBarrier barrier(0);
    auto body = [&](int self) {
        while (participants.load(std::memory_order_acquire) == 0)
            std::this_thread::yield();
        for (int phase = 0; phase < phases; ++phase) {
            for (;;) {
                const int begin = next.fetch_add(kPassChunk, std::memory_order_relaxed);
                if (begin >= n)
                    break;
                work(phase, begin, n - begin > kPassChunk ? begin + kPassChunk : n, self);
            }
            barrier.wait();
            if (self == 0) {
                between(phase);
                next.store(0, std::memory_order_relaxed);
            }
            if (phase + 1 < phases)
                barrier.wait();
        }
    };
    std::thread threads[kMaximumWorkers];
    int started = 0;
    for (int k = 1; k < workers; ++k) {
        try {
            threads[started] = std::thread(body, started + 1);
        } catch (const std::system_error &) {
            break;
        }
        ++started;
    }
    barrier.count_ = started + 1;
    participants.store(started + 1, std::memory_order_release);
    body(0);
    for (int k = 0; k < started; ++k)
        threads[k].join();
}

#endif // TESRAP_IMAGE_SHAREDPASS_H
