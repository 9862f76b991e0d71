// Frames of a series read, and worked on, ahead of the thread that uses
// them: worker threads load the frame files (readFrameFile) and run the
// caller's per-frame work on them, a bounded number of frames ahead, and
// the frames are taken one by one in series order.
//
// The work runs on the workers, so it must touch nothing but its frame,
// what it owns per worker (an FFT plan, buffers) and data that stays
// constant while the frames are in flight. What the user of the results
// sees (log lines, counters, peak numbers) is done by the taker, in series
// order, so that a run on one worker and on many give the same results.
#ifndef TESRAP_FRAMES_FRAMEREADAHEAD_H
#define TESRAP_FRAMES_FRAMEREADAHEAD_H

#include "frames/frameloading.h"
#include "image/imgobj.h"

#include <QString>
#include <QStringList>

#ifdef __linux__
#include <sched.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// The cores this process may run on (its CPU affinity), at least 1.
inline int usableCores()
{
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1, int(std::thread::hardware_concurrency()));
}

// Gives the free memory between the blocks still held in every thread's
// heap back to the system, and the free top of the main thread's: what
// releaseFreedHeapMemory (below) does after its release, for work whose
// threads' heaps the next work's threads take over (a thread's heap passes
// to a thread started after it ends), so that their free tops are used
// again.
inline void trimFreedHeapMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// Gives the heap's free memory back to the system, from every thread's
// arena, around the release of a command's buffers. The frame buffers are
// kept in the heap for reuse (see keepFrameBuffersForReuse), so the buffers
// of a command's workers would otherwise stay resident after it; and the
// C library gives back the free top of a worker thread's arena only while
// a block is freed into it, never in malloc_trim: release() frees the
// buffers (and frames) of the workers with a trim threshold of nothing,
// after which the threshold is set back and the rest trimmed.
template <typename Release>
void releaseFreedHeapMemory(Release release)
{
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, 0);
    release();
    // back to the free heap keepFrameBuffersForReuse keeps
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    trimFreedHeapMemory();
#else
    release();
#endif
}

// releaseFreedHeapMemory(release) on a thread of its own, so that the
// caller goes on with its work meanwhile (the unmapping of many large
// blocks costs tens of milliseconds). wait(), or the destructor, waits for
// it; what release frees must outlive the wait.
class HeapReleaseInBackground
{
public:
    HeapReleaseInBackground() = default;
    HeapReleaseInBackground(const HeapReleaseInBackground &) = delete;
    HeapReleaseInBackground &operator=(const HeapReleaseInBackground &) = delete;
    ~HeapReleaseInBackground() { wait(); }

    // Starts release; one started earlier is waited for first.
    template <typename Release>
    void start(Release release)
    {
        wait();
        thread_ = std::thread([release]() mutable { releaseFreedHeapMemory(release); });
    }

    // trimFreedHeapMemory on the thread, with nothing released first.
    void startTrim()
    {
        wait();
        thread_ = std::thread([] { trimFreedHeapMemory(); });
    }

    void wait()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread thread_;
};

// One frame as it comes off the workers: its load status and reason, its
// images (owned by the frame until taken out of it) and what the work
// computed from it. A frame searched beyond the read-ahead's depth comes
// without its images (imagesReleased), with whether it had a first one
// and that one's size.
template <typename Result>
struct ReadAheadFrame
{
    FrameLoadStatus status = FrameLoadStatus::Failed;
    QString error;
    FrameLoadNotes notes;
    std::vector<CImgObj<float> *> images;
    Result result{};
    bool imagesReleased = false;
    bool hasImage = false;
    int width = 0, height = 0;

    void releaseImages()
    {
        for (CImgObj<float> *image : images)
            delete image;
        images.clear();
    }
};

template <typename Result>
class FrameReadAhead
{
public:
    using Frame = ReadAheadFrame<Result>;
    // Runs on a worker (0 .. workers - 1) once the frame is loaded (also
    // when loading failed, with status telling so).
    using Work = std::function<void(int index, Frame &frame, int worker)>;
    // Loads a frame in place of readFrameFile (on a worker): sets the
    // frame's status, error and images, and may start its result.
    using Load = std::function<void(const QString &path, const std::vector<int> &hotX,
                                    const std::vector<int> &hotY, Frame &frame)>;

    // Starts the workers at once: frames 0, 1, ... of files are loaded with
    // the hot pixels (hotX, hotY), at most depth frames beyond the next one
    // to be taken. workers and depth are at least 1. Without load, each
    // frame is loaded by readFrameFile. With resultsAhead, the workers go on
    // up to that many frames further while the taker lags, and those frames
    // give their images back once worked on: they keep only their results
    // (and the size of their first image), so a taker held up does not hold
    // the workers up.
    FrameReadAhead(const QStringList &files, std::vector<int> hotX, std::vector<int> hotY, int workers, int depth,
                   Work work, Load load = Load(), int resultsAhead = 0)
        : files_(files), hotX_(std::move(hotX)), hotY_(std::move(hotY)), depth_(std::max(1, depth)),
          resultsAhead_(std::max(0, resultsAhead)), work_(std::move(work)), load_(std::move(load))
    {
        const int count = std::max(1, std::min(workers, int(files_.size())));
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this, i] { run(i); });
    }

    // Stops the workers after their current frame and frees the images of
    // every frame not taken.
    ~FrameReadAhead()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        started_.notify_all();
        for (std::thread &t : threads_)
            t.join();
        for (auto &entry : ready_)
            entry.second.releaseImages();
    }

    FrameReadAhead(const FrameReadAhead &) = delete;
    FrameReadAhead &operator=(const FrameReadAhead &) = delete;

    int workerCount() const { return int(threads_.size()); }

    // Frame index, which must be the next in series order, once it is
    // ready. While waiting, pump is called every few milliseconds (the GUI
    // thread keeps its events going); it may return false to give up, and
    // take then returns a frame with status Failed and an empty error.
    Frame take(int index, const std::function<bool()> &pump = {})
    {
        std::unique_lock<std::mutex> lock(mutex_);
        nextToTake_ = index;
        started_.notify_all();
        for (;;) {
            auto found = ready_.find(index);
            if (found != ready_.end()) {
                Frame frame = std::move(found->second);
                ready_.erase(found);
                nextToTake_ = index + 1;
                lock.unlock();
                started_.notify_all();
                return frame;
            }
            if (pump) {
                finished_.wait_for(lock, std::chrono::milliseconds(5));
                if (ready_.count(index))
                    continue;
                lock.unlock();
                const bool goOn = pump();
                lock.lock();
                if (!goOn)
                    return Frame();
            } else {
                finished_.wait(lock);
            }
        }
    }

private:
    void run(int worker)
    {
        for (;;) {
            int index = 0;
            bool resultOnly = false;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                started_.wait(lock, [this] {
                    return stopping_ ||
                           (nextToStart_ < files_.size() && nextToStart_ <= nextToTake_ + depth_ + resultsAhead_);
                });
                if (stopping_)
                    return;
                index = nextToStart_++;
                resultOnly = index > nextToTake_ + depth_;
            }
            Frame frame;
            if (load_)
                load_(files_.at(index), hotX_, hotY_, frame);
            else
                frame.status = readFrameFile(files_.at(index), hotX_, hotY_, frame.images, &frame.error, &frame.notes);
            if (work_)
                work_(index, frame, worker);
            if (resultOnly) {
                frame.hasImage = !frame.images.empty() && frame.images.front() != nullptr;
                if (frame.hasImage) {
                    frame.width = frame.images.front()->width();
                    frame.height = frame.images.front()->height();
                }
                frame.releaseImages();
                frame.imagesReleased = true;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ready_.emplace(index, std::move(frame));
            }
            finished_.notify_all();
        }
    }

    const QStringList files_;
    const std::vector<int> hotX_, hotY_;
    const int depth_;
    const int resultsAhead_;
    const Work work_;
    const Load load_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable started_, finished_;
    std::map<int, Frame> ready_;
    int nextToStart_ = 0;
    int nextToTake_ = 0;
    bool stopping_ = false;
};

#endif
