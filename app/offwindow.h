// Work of a command done on a thread of its own while the window thread
// goes on taking its events, so that the window answers (and Stop works)
// however long the work takes. The work touches no widget and nothing the
// events may change while it runs (it works on copies, or on what the busy
// guard keeps as it is); its result comes back to the window thread, which
// logs and shows it in the order a run on the window thread would.
#ifndef TESRAP_APP_OFFWINDOW_H
#define TESRAP_APP_OFFWINDOW_H

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <future>
#include <utility>

// A progress value set by the work (any thread) and shown by the window
// thread while it waits.
struct ProgressRelay
{
    std::atomic<int> value{0};
    // the work's side
    void set(int v) { value.store(v, std::memory_order_relaxed); }
    int get() const { return value.load(std::memory_order_relaxed); }
};

// Runs work() on a thread of its own and returns what it returns (or throws
// what it threw). Meanwhile the calling thread takes its events every few
// milliseconds and calls show() before each pump (to show a ProgressRelay's
// value, say); show may be an empty lambda.
template <typename Work, typename Show>
auto runOffWindowThread(Work &&work, Show &&show) -> decltype(work())
{
    auto done = std::async(std::launch::async, std::forward<Work>(work));
    while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        show();
        QCoreApplication::processEvents();
    }
    return done.get();
}

template <typename Work>
auto runOffWindowThread(Work &&work) -> decltype(work())
{
    return runOffWindowThread(std::forward<Work>(work), [] {});
}

#endif
