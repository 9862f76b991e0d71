// Whole-frame passes over large frames share the frame out in chunks of
// consecutive pixels among a few threads.  The passes that do this combine
// the threads' results exactly (integer counts, minima and maxima, or
// element-wise results), so the outcome never depends on the split.
//
// The threads are started once, when a pass first needs them, and sleep on
// a condition variable between passes.
#ifndef TESRAP_IMAGE_SHAREDPASS_H
#define TESRAP_IMAGE_SHAREDPASS_H

#include <atomic>
#include <condition_variable>
#include <mutex>

// Frames of fewer pixels are done on the calling thread: below this, waking
// threads costs more than it saves.
constexpr int kSharedPassMinimum = 1 << 18;
// The most threads a pass uses.
constexpr int kMaximumWorkers = 16;

// Sets how many threads a pass over a large frame uses (clamped to
// 1..kMaximumWorkers); 0 restores the default, the processors this process
// may run on but no more than 4 (memory bandwidth is shared, so more gain
// little).
void setFrameWorkers(int count);
int frameWorkers();

// How many processors the process may run on: its CPU affinity mask (set by
// taskset or a container's CPU set), at least 1.
int availableProcessors();

// How many threads a pass over n pixels uses: 1 below kSharedPassMinimum.
int workersFor(long long n);

// How many pass threads have been started in this process so far.
int sharedPassThreadsStarted();

namespace sharedpass_detail {

// All participants of a pass wait until the last one arrives; the waiting
// ones sleep.
class PhaseBarrier
{
public:
    explicit PhaseBarrier(int count) : count_(count) {}
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const unsigned generation = generation_;
        if (++arrived_ == count_) {
            arrived_ = 0;
            ++generation_;
            lock.unlock();
            woken_.notify_all();
            return;
        }
        woken_.wait(lock, [&] { return generation_ != generation; });
    }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    int count_;
    int arrived_ = 0;
    unsigned generation_ = 0;
};

// The program's pass threads.  One pass at a time has them: claim() returns
// how many of them (up to wanted) the pass may use, starting them the first
// time, or -1 when another pass holds them (then that pass's caller runs
// alone, which gives the same result).  After a claim that did not return
// -1, run() has helpers 1..helpers call job(context, self) while the caller
// does its own share, and release() waits until they are done.
class Pool
{
public:
    static int claim(int wanted);
    static void run(void (*job)(void *, int), void *context, int helpers);
    static void release();
};

} // namespace sharedpass_detail

// The pixels a worker takes at a time (a multiple of 64, so that no two
// workers write into one cache line of an output).
constexpr int kPassChunk = 1 << 15;

// Runs phases 0..phases-1 over the pixels 0..n-1: in each phase,
// work(phase, begin, end, worker) for chunks that together cover 0..n-1 once,
// then between(phase) on the calling thread once the whole phase is done and
// before the next one starts.  The chunks are shared out among the calling
// thread (worker 0) and up to workers - 1 pass threads (workers 1, 2, ...),
// each taking the next chunk when it is done with one, so a worker that
// starts late or runs slowly takes fewer.  When fewer threads are free, the
// ones there are do the rest.  With one worker, each phase is one call
// work(phase, 0, n, 0) on the calling thread.
template <typename Work, typename Between>
void runSharedPhases(int n, int workers, int phases, Work work, Between between)
{
    if (workers > kMaximumWorkers)
        workers = kMaximumWorkers;
    const int helpers = workers < 2 || n <= kPassChunk ? -1 : sharedpass_detail::Pool::claim(workers - 1);
    if (helpers <= 0) {
        if (helpers == 0)
            sharedpass_detail::Pool::release();
        for (int phase = 0; phase < phases; ++phase) {
            work(phase, 0, n, 0);
            between(phase);
        }
        return;
    }
    struct Pass
    {
        Work &work;
        Between &between;
        int n;
        int phases;
        std::atomic<int> next{0};
        sharedpass_detail::PhaseBarrier barrier;

        Pass(Work &w, Between &b, int count, int phaseCount, int participants)
            : work(w), between(b), n(count), phases(phaseCount), barrier(participants)
        {
        }

        void body(int self)
        {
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
        }

        static void job(void *context, int self) { static_cast<Pass *>(context)->body(self); }
    };
    Pass pass(work, between, n, phases, helpers + 1);
    sharedpass_detail::Pool::run(&Pass::job, &pass, helpers);
    pass.body(0);
    sharedpass_detail::Pool::release();
}

#endif // TESRAP_IMAGE_SHAREDPASS_H
