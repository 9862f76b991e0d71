#include "image/fft2dplan.h"
#include "image/filestream.h"

#include <fftw3.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

static_assert(sizeof(COMPLEX) == sizeof(fftwf_complex), "COMPLEX must match fftwf_complex");

namespace {

// Upper bound on the time one measured plan may take on the measuring
// thread; a very large frame then gets the best plan found within it.  A
// shorter limit cuts FFTW_MEASURE short for every frame size (at 0.3 s the
// plans of 512^2 to 4096^2 transformed 4 to 8 times slower); no caller waits
// for the measurement, and the wisdom file makes it a once-per-machine cost.
constexpr double kPlanTimeLimitSeconds = 10.0;

// Hands all of text to put (a write or send of what is left, returning
// what it took), again after an interruption; false when put fails.
template <class Put>
bool putAll(const std::string &text, Put put)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t taken = put(text.data() + done, text.size() - done);
        if (taken < 0 && errno == EINTR)
            continue;
        if (taken <= 0)
            return false;
        done += std::size_t(taken);
    }
    return true;
}

// Writes all of text to fd.
bool writeAll(int fd, const std::string &text)
{
    return putAll(text, [fd](const char *data, std::size_t size) { return ::write(fd, data, size); });
}

// FFTW's wisdom as text; the caller holds the planner where one is shared.
bool exportWisdom(std::string &wisdom)
{
    char *text = fftwf_export_wisdom_to_string();
    if (!text)
        return false;
    wisdom = text;
    std::free(text);
    return true;
}

// The name of the temporary file writeWhole writes path's text to.
const char kWisdomTemporaryMark[] = ".part";

// Writes text to path whole or not at all: a temporary file beside it,
// flushed to disk, then renamed over it.
bool writeWhole(const std::string &path, const std::string &text)
{
    const std::string temporary = path + kWisdomTemporaryMark + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, text);
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
        std::remove(temporary.c_str());
    return ok;
}

// All of fd's bytes, until its end.
bool readAll(int fd, std::string &text)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        text.append(buffer, size_t(got));
    }
}

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// How a run of the measuring program ended.
enum class ProgramEnd { Done, Failed, TimedOut, TooMuchOutput, Stopped };

// The measuring program installed beside the running one, if any.
std::string measuringProgramBesideThisOne()
{
    char exe[4096];
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0)
        return std::string();
    std::string path(exe, size_t(length));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    path = path.substr(0, slash + 1) + "tesrap-fftmeasure";
    return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// What the measuring program's process needs between its start and the
// program.
struct MeasuringStart
{
    const char *path = nullptr;
    char *const *argv = nullptr;
    char *const *envp = nullptr;
    int input = -1, output = -1;
    pid_t parent = 0;
    std::uint64_t mask = 0;  // the starting thread's signal mask, as the kernel has it
};

// The kernel's record of a signal's action (rt_sigaction).
struct KernelSignalAction
{
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
};

// The first steps of the measuring program's process, up to the program
// itself. The process shares this program's memory, not a copy of it, while
// the thread that started it waits (as vfork and posix_spawn start one), so
// that a large program starts it as fast as a small one: only system calls,
// on a stack of its own, nothing that allocates, locks or unwinds. It runs
// with every signal blocked; the handlers, which are its own, go back to
// their defaults before the signals are let in again, so that none of this
// program's handlers runs in it. Then: a process group of its own (killed
// whole when it is stopped), the parent-death signal (it dies with the
// thread that started it; and not at all if that ended already), its input
// and output, and the program.
#if defined(__GNUC__)
__attribute__((no_sanitize("address", "undefined")))
#endif
int startMeasuringProcess(void *argument)
{
    const MeasuringStart &start = *static_cast<const MeasuringStart *>(argument);
    for (int signal = 1; signal < 65; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP)
            continue;
        KernelSignalAction action{};
        if (::syscall(SYS_rt_sigaction, signal, nullptr, &action, sizeof(std::uint64_t)) != 0)
            continue;
        if (action.handler != SIG_DFL && action.handler != SIG_IGN) {
            KernelSignalAction fallback{};
            fallback.handler = SIG_DFL;
            ::syscall(SYS_rt_sigaction, signal, &fallback, nullptr, sizeof(std::uint64_t));
        }
    }
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &start.mask, nullptr, sizeof(std::uint64_t));
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != start.parent)
        ::_exit(127);
    if (::dup2(start.input, 0) < 0 || ::dup2(start.output, 1) < 0)
        ::_exit(127);
    ::execve(start.path, start.argv, start.envp);
    ::_exit(127);
}

// Starts the measuring program's process (startMeasuringProcess): its pid,
// or -1.
pid_t startMeasuringProgram(MeasuringStart &start)
{
    constexpr std::size_t stackBytes = 64 * 1024;
    void *stack = ::mmap(nullptr, stackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return -1;
    std::uint64_t all = ~std::uint64_t(0);
    // (the kernel's calls: the C library's keep a few of its own signals
    // out of the set, and the new process must not take those either)
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &start.mask, sizeof(std::uint64_t));
    start.parent = ::getpid();
    const pid_t pid = ::clone(startMeasuringProcess, static_cast<char *>(stack) + stackBytes,
                              CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &start.mask, nullptr, sizeof(std::uint64_t));
    // (the process has left the stack: it runs the program, or has ended)
    ::munmap(stack, stackBytes);
    return pid;
}

// The program a process runs, by the name of its file (without " (deleted)"
// for a file replaced since it started); empty when it cannot be read (no
// such process, or another user's).
std::string programOfProcess(const std::string &pid)
{
    char exe[4096];
    const ssize_t length = ::readlink(("/proc/" + pid + "/exe").c_str(), exe, sizeof exe - 1);
    if (length <= 0)
        return std::string();
    std::string path(exe, std::size_t(length));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path.substr(path.rfind('/') + 1);
}

// Removes the temporaries a write of the wisdom file path left when its
// process was killed: the files beside it named as writeWhole names them
// (path's name, ".part" and a process number) whose process is not one of
// this program's that still runs (it may be writing). Only plain files of
// that name; nothing else in the folder is touched.
void sweepWisdomTemporaries(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + kWisdomTemporaryMark;
    if (prefix.size() == std::strlen(kWisdomTemporaryMark))
        return;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const std::string ownPid = std::to_string(::getpid());
    const std::string ownProgram = programOfProcess("self");
    std::vector<std::string> stale;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string pid = name.substr(prefix.size());
        if (pid.size() > 9 || pid[0] == '0' || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (pid == ownPid)
            continue;
        // (a process of this program that runs may be writing it now)
        const bool live = ::kill(pid_t(std::stol(pid)), 0) == 0 || errno != ESRCH;
        if (live && !ownProgram.empty() && programOfProcess(pid) == ownProgram)
            continue;
        struct stat info;
        if (::lstat((folder + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        stale.push_back(folder + name);
    }
    ::closedir(dir);
    for (const std::string &file : stale)
        ::unlink(file.c_str());
}

} // namespace

// One transform of the store: the plan transforms run with now.  A size
// without wisdom starts with a quickly estimated plan, and the measured one
// replaces it when the background measurement is done, or, while plans are
// held (FftPlanHold), once the last hold has ended; a transform loads the
// plan once, so one in progress keeps the plan it started with.  Plans
// replaced stay alive until the program ends.
struct FftPlanSlot
{
    std::atomic<fftwf_plan> plan{nullptr};
    std::atomic<bool> measured{false};
    // the store's key of the slot
    int width = 0, height = 0, kind = 0, threads = 0;
};

namespace {

// The kinds of transform of the store: complex forward and inverse (the
// signs FFTW gives them), real-to-complex forward, complex-to-real inverse
// out of place and complex-to-real inverse in place (FFTW plans the two
// apart: a plan made for one may not run the other).
constexpr int kRealForward = 2;
constexpr int kRealInverse = 3;
constexpr int kRealInverseInPlace = 4;

bool isRealKind(int kind)
{
    return kind == kRealForward || kind == kRealInverse || kind == kRealInverseInPlace;
}

// Arrays to plan on: the plans are made on FFTW's aligned arrays of the
// size, never on a caller's buffers (FFTW_MEASURE overwrites them).
struct PlanScratch
{
    fftwf_complex *complexData = nullptr;
    float *realData = nullptr;

    PlanScratch(int w, int h, bool real)
    {
        if (real) {
            complexData = fftwf_alloc_complex(size_t(w / 2 + 1) * size_t(h));
            realData = fftwf_alloc_real(size_t(w) * size_t(h));
        } else {
            complexData = fftwf_alloc_complex(size_t(w) * size_t(h));
        }
    }
    ~PlanScratch()
    {
        fftwf_free(complexData);
        fftwf_free(realData);
    }
    PlanScratch(const PlanScratch &) = delete;
    PlanScratch &operator=(const PlanScratch &) = delete;
    bool ok(bool real) const { return complexData && (!real || realData); }
};

// A plan of the kind for h rows of w; the caller holds the planner.
fftwf_plan makePlan(int w, int h, int kind, unsigned flags, PlanScratch &scratch)
{
    switch (kind) {
    case kRealForward:
        return fftwf_plan_dft_r2c_2d(h, w, scratch.realData, scratch.complexData, flags);
    case kRealInverse:
        return fftwf_plan_dft_c2r_2d(h, w, scratch.complexData, scratch.realData, flags);
    case kRealInverseInPlace:
        return fftwf_plan_dft_c2r_2d(h, w, scratch.complexData, reinterpret_cast<float *>(scratch.complexData),
                                     flags);
    default:
        return fftwf_plan_dft_2d(h, w, scratch.complexData, scratch.complexData, kind, flags);
    }
}

// Program-wide store of plans, keyed by size and sign, with the threads that
// measures them.  FFTW's planner is not thread-safe: every planner and
// wisdom call is made under plannerMutex, while executing a plan on
// distinct buffers is safe from any thread.
//
// A size FFTW has wisdom for is planned from it at once, with the quality of
// the measurement that made it.  Any other size gets an FFTW_ESTIMATE plan
// at once, so that its first transform does not wait, and a job for the
// measuring thread, which swaps the FFTW_MEASURE plan in and saves the
// wisdom.  The plans a command asks for first (Fft2dPlan::measureFirst:
// the frame search's, for every frame it searches) go ahead; the others
// are measured smallest size first, so that the small transforms a command
// needs at once are measured before a frame size queued earlier.
//
// Two measurements run at a time where the program may run on 4 cores or
// more.
// While a command runs (FftMeasurementPause) none starts but those it waits
// for (awaitFramePlans): it could not take a plan measured meanwhile, and
// would only share its cores with the measurement.
//
// A plan that is needed now never waits for a measurement, which only
// improves a plan: the measurement runs in a process of its own (the
// measuring program, tesrap-fftmeasure, given this process's wisdom), and
// this process only imports the wisdom it sends back and makes the plan
// from it, which holds the planner for a moment.  Without that program (or
// when it fails) the plan is measured here, under the planner's lock, and a
// caller that needs the planner meanwhile waits for that one plan: the
// measuring thread lets waiting callers go first between plans.
class PlanStore
{
public:
    // width, height, kind (the sign of a complex transform, or a real kind),
    // threads
    using Key = std::tuple<int, int, int, int>;

    PlanStore()
    {
        fftwf_set_timelimit(kPlanTimeLimitSeconds);
        threadsReady = fftwf_init_threads() != 0;
        program = measuringProgramBesideThisOne();
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
            wake[0] = wake[1] = -1;
    }
    // The measuring thread is woken from its wait for the measuring
    // program, which it kills with what that started: the end waits for
    // no measuring program, whatever it does.
    ~PlanStore()
    {
        {
            std::lock_guard<std::mutex> lock(jobMutex);
            stopping = true;
            jobs.clear();
            firstJobs = 0;
        }
        stopRequested.store(true);
        if (wake[1] >= 0) {
            const char byte = 0;
            (void)!::write(wake[1], &byte, 1);
        }
        jobReady.notify_all();
        for (std::thread &measurer : measurers)
            measurer.join();
        for (int fd : wake)
            if (fd >= 0)
                ::close(fd);
        for (auto &entry : slots) {
            for (fftwf_plan plan : entry.second.made)
                fftwf_destroy_plan(plan);
        }
    }

    // The slots of w x h for the kinds (count of them), all planned under
    // one hold of the planner, so that the measurement of the first cannot
    // hold up the others.  False when any plan cannot be made.
    bool get(int w, int h, int threads, const int *kinds, int count, FftPlanSlot **out)
    {
        threads = threadsOf(threads);
        std::vector<Key> keys;
        bool real = false;
        for (int i = 0; i < count; ++i) {
            keys.emplace_back(w, h, kinds[i], threads);
            real = real || isRealKind(kinds[i]);
        }
        auto lookUp = [&] {
            std::lock_guard<std::mutex> lock(slotMutex);
            for (std::size_t i = 0; i < keys.size(); ++i) {
                auto found = slots.find(keys[i]);
                if (found == slots.end())
                    return false;
                out[i] = &found->second.slot;
            }
            return true;
        };
        if (lookUp())
            return true;
        PlanScratch scratch(w, h, real);
        if (!scratch.ok(real))
            return false;
        std::vector<Key> toMeasure;
        bool made = true;
        {
            ++plannersWaiting;
            std::lock_guard<std::mutex> planner(plannerMutex);
            --plannersWaiting;
            // Another caller may have planned the size meanwhile.
            if (lookUp())
                return true;
            for (const Key &key : keys) {
                std::lock_guard<std::mutex> lock(slotMutex);
                if (slots.count(key) != 0)
                    continue;
                const int kind = std::get<2>(key);
                fftwf_plan_with_nthreads(std::get<3>(key));
                fftwf_plan plan = makePlan(w, h, kind, FFTW_MEASURE | FFTW_WISDOM_ONLY, scratch);
                const bool measured = plan != nullptr;
                if (!plan)
                    plan = makePlan(w, h, kind, FFTW_ESTIMATE, scratch);
                if (!plan) {
                    made = false;
                    break;
                }
                Entry &entry = slots[key];
                entry.made.push_back(plan);
                entry.slot.width = w;
                entry.slot.height = h;
                entry.slot.kind = kind;
                entry.slot.threads = std::get<3>(key);
                entry.slot.plan.store(plan, std::memory_order_release);
                entry.slot.measured.store(measured, std::memory_order_release);
                if (!measured)
                    toMeasure.push_back(key);
            }
        }
        for (const Key &key : toMeasure)
            enqueue(key);
        return made && lookUp();
    }

    bool setFile(const std::string &path)
    {
        {
            std::lock_guard<std::mutex> lock(fileMutex);
            file = path;
        }
        if (!path.empty())
            sweepWisdomTemporaries(path);
        return !path.empty() && load();
    }

    std::string wisdomFile()
    {
        std::lock_guard<std::mutex> lock(fileMutex);
        return file;
    }

    // FFTW takes a file's wisdom only when all of it reads; a damaged or
    // foreign file leaves the wisdom as it was.
    bool load()
    {
        const std::string path = wisdomFile();
        if (path.empty())
            return false;
        std::string wisdom;
        if (!readRegularFile(path, kFftMeasurementOutputLimit, wisdom))
            return false;
        std::lock_guard<std::mutex> planner(plannerMutex);
        return fftwf_import_wisdom_from_string(wisdom.c_str()) != 0;
    }

    // The wisdom is taken under the planner's lock and written without it,
    // so that a slow disk holds up no planning.
    bool saveWisdom()
    {
        std::string wisdom;
        {
            std::lock_guard<std::mutex> planner(plannerMutex);
            if (!exportWisdom(wisdom))
                return false;
        }
        std::lock_guard<std::mutex> lock(fileMutex);
        return !file.empty() && writeWhole(file, wisdom);
    }

    // (a pause holds up no one who waits for every measurement)
    void waitForMeasurements()
    {
        std::unique_lock<std::mutex> lock(jobMutex);
        ++draining;
        jobReady.notify_all();
        jobsDone.wait(lock, [this] { return jobs.empty() && running.empty(); });
        --draining;
    }

    int pendingMeasurements()
    {
        std::lock_guard<std::mutex> lock(jobMutex);
        return int(jobs.size() + running.size());
    }

    void pause()
    {
        std::lock_guard<std::mutex> lock(jobMutex);
        ++pauses;
    }

    void resume()
    {
        {
            std::lock_guard<std::mutex> lock(jobMutex);
            --pauses;
        }
        jobReady.notify_all();
    }

    // Waits for the measurements of the keys' plans that are queued or
    // under way, within seconds and while keepWaiting says so: they go
    // ahead of the others, and start while measurements are paused.
    // Whether every key's slot then holds its measured plan.
    bool await(const std::vector<Key> &keys, double seconds, const std::function<bool()> &keepWaiting)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(int64_t(seconds * 1e6));
        auto measured = [&] {
            std::lock_guard<std::mutex> lock(slotMutex);
            for (const Key &key : keys) {
                const auto found = slots.find(key);
                if (found == slots.end() || !found->second.slot.measured.load(std::memory_order_acquire))
                    return false;
            }
            return true;
        };
        std::unique_lock<std::mutex> lock(jobMutex);
        for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
            awaited.push_back(*key);
            moveAhead(*key, 0);
        }
        jobReady.notify_all();
        // (a measurement that will not end within the time is not waited
        // for: about 0.35 s a megapixel, one plan alone, 0.25 to 0.32 s at
        // 1024 x 1024)
        const auto now = std::chrono::steady_clock::now();
        for (const Key &key : keys) {
            const double megapixels = double(std::get<0>(key)) * double(std::get<1>(key)) / (1024.0 * 1024.0);
            const auto takes = std::chrono::microseconds(int64_t(0.35e6 * megapixels));
            const auto ran = runningOf(key);
            const auto since = ran != running.end() ? ran->since : now;
            if (pending(key) && since + takes > deadline)
                deadline = now;
        }
        bool done = false;
        for (;;) {
            lock.unlock();
            done = measured();
            const bool more = !done && std::chrono::steady_clock::now() < deadline && keepWaiting();
            lock.lock();
            if (!more || std::none_of(keys.begin(), keys.end(), [this](const Key &key) { return pending(key); }))
                break;
            jobsDone.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)));
        }
        for (const Key &key : keys)
            awaited.erase(std::find(awaited.begin(), awaited.end(), key));
        lock.unlock();
        return done || measured();
    }

    // The keys of the real-input plans of w x h a frame search runs.
    std::vector<Key> framePlanKeys(int w, int h, int threads)
    {
        threads = threadsOf(threads);
        return {Key(w, h, kRealForward, threads), Key(w, h, kRealInverse, threads)};
    }

    void setProgram(const std::string &path)
    {
        std::lock_guard<std::mutex> lock(fileMutex);
        program = path;
    }

    std::string measuringProgram()
    {
        std::lock_guard<std::mutex> lock(fileMutex);
        return program;
    }

private:
    // The threads a plan asked for with threads has.
    int threadsOf(int threads) const { return threadsReady ? std::max(1, threads) : 1; }

    // Moves key's job, where it waits behind the jobs a command asked for
    // first, to place at among them (0 to firstJobs). Under jobMutex.
    void moveAhead(const Key &key, std::size_t at)
    {
        const auto found = std::find(jobs.begin() + std::ptrdiff_t(firstJobs), jobs.end(), key);
        if (found == jobs.end())
            return;
        jobs.erase(found);
        jobs.insert(jobs.begin() + std::ptrdiff_t(at), key);
        ++firstJobs;
    }

    // The measurement of key under way, or running.end().
    struct Running
    {
        Key key;
        std::chrono::steady_clock::time_point since;
    };
    std::vector<Running>::iterator runningOf(const Key &key)
    {
        return std::find_if(running.begin(), running.end(), [&key](const Running &r) { return r.key == key; });
    }

    // Whether key's measurement is queued or under way. Under jobMutex.
    bool pending(const Key &key)
    {
        return std::find(jobs.begin(), jobs.end(), key) != jobs.end() || runningOf(key) != running.end();
    }

    struct Entry
    {
        FftPlanSlot slot;
        // Every plan made for the key.
        std::vector<fftwf_plan> made;
        // The measured plan that arrived while plans were held.
        fftwf_plan arrived = nullptr;
    };

    void enqueue(const Key &key)
    {
        {
            std::lock_guard<std::mutex> lock(jobMutex);
            if (stopping)
                return;
            // Smallest size first, behind those a command needs first; the
            // kinds of one size keep their order.
            auto pixels = [](const Key &k) { return int64_t(std::get<0>(k)) * int64_t(std::get<1>(k)); };
            const auto at = std::upper_bound(jobs.begin() + std::ptrdiff_t(firstJobs), jobs.end(), key,
                                             [&](const Key &a, const Key &b) { return pixels(a) < pixels(b); });
            jobs.insert(at, key);
            if (measurers.size() < measuringThreads())
                measurers.emplace_back([this] { measureJobs(); });
        }
        jobReady.notify_one();
    }

    // Two measurements at a time where the cores this program may run on
    // allow: the frame size's forward and inverse transforms, planned as a
    // series opens, are then both measured by the time its first search
    // starts. (Two sharing a core would time each other's candidates and
    // choose worse plans.)
    static std::size_t measuringThreads()
    {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        const int count = ::sched_getaffinity(0, sizeof cores, &cores) == 0
                              ? CPU_COUNT(&cores)
                              : int(std::thread::hardware_concurrency());
        return count >= 4 ? 2 : 1;
    }

    // The job a measuring thread may start now: the first of the queue, or
    // while measurements are paused the first a caller waits for; end()
    // when there is none. Under jobMutex.
    std::deque<Key>::iterator nextJob()
    {
        if (pauses == 0 || draining > 0)
            return jobs.begin();
        return std::find_if(jobs.begin(), jobs.end(),
                            [this](const Key &key) { return std::count(awaited.begin(), awaited.end(), key) > 0; });
    }

    void measureJobs()
    {
        std::unique_lock<std::mutex> lock(jobMutex);
        for (;;) {
            jobReady.wait(lock, [this] { return stopping || nextJob() != jobs.end(); });
            if (stopping)
                break;
            const auto next = nextJob();
            if (std::size_t(next - jobs.begin()) < firstJobs)
                --firstJobs;
            const Key key = *next;
            jobs.erase(next);
            running.push_back({key, std::chrono::steady_clock::now()});
            lock.unlock();
            measure(key);
            lock.lock();
            running.erase(runningOf(key));
            jobsDone.notify_all();
        }
        jobsDone.notify_all();
    }

    void measure(const Key &key)
    {
        const int w = std::get<0>(key);
        const int h = std::get<1>(key);
        const int kind = std::get<2>(key);
        PlanScratch scratch(w, h, isRealKind(kind));
        if (!scratch.ok(isRealKind(kind)))
            return;
        bool killed = false;
        fftwf_plan plan = measureElsewhere(key, scratch, killed);
        // (a program killed keeps the estimated plan: measuring here
        // instead would hold the planner, and the program's end, as long)
        if (!plan && !killed && !stopRequested.load()) {
            // Callers that need the planner for a plan at once go first.
            while (plannersWaiting.load() > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard<std::mutex> planner(plannerMutex);
            fftwf_plan_with_nthreads(std::get<3>(key));
            plan = makePlan(w, h, kind, FFTW_MEASURE, scratch);
        }
        if (!plan)
            return;
        {
            std::lock_guard<std::mutex> lock(slotMutex);
            Entry &entry = slots[key];
            entry.made.push_back(plan);
            if (holds > 0) {
                entry.arrived = plan;
            } else {
                entry.slot.plan.store(plan, std::memory_order_release);
                entry.slot.measured.store(true, std::memory_order_release);
            }
        }
        saveWisdom();
    }

public:
    // The slot's measurement, while it waits, goes ahead of all but those
    // a command asked for first before it.
    void measureFirst(const FftPlanSlot &slot)
    {
        std::lock_guard<std::mutex> lock(jobMutex);
        moveAhead(Key(slot.width, slot.height, slot.kind, slot.threads), firstJobs);
    }

    void hold()
    {
        std::lock_guard<std::mutex> lock(slotMutex);
        ++holds;
    }

    // The measured plans that arrived while plans were held are taken.
    void release()
    {
        std::lock_guard<std::mutex> lock(slotMutex);
        if (--holds > 0)
            return;
        for (auto &entry : slots) {
            Entry &e = entry.second;
            if (!e.arrived)
                continue;
            e.slot.plan.store(e.arrived, std::memory_order_release);
            e.slot.measured.store(true, std::memory_order_release);
            e.arrived = nullptr;
        }
    }

    void setTimeLimit(double seconds)
    {
        timeLimitMs.store(std::max<int64_t>(1, int64_t(seconds * 1000.0)));
    }

    double timeLimit() const { return double(timeLimitMs.load()) / 1000.0; }

    void setNotice(FftMeasurementNotice n)
    {
        std::lock_guard<std::mutex> lock(fileMutex);
        notice = std::move(n);
    }

private:
    // Tells of the trouble, once a run for each kind.
    void tell(FftMeasurementTrouble trouble, const Key &key)
    {
        FftMeasurementNotice n;
        {
            std::lock_guard<std::mutex> lock(fileMutex);
            bool &told = trouble == FftMeasurementTrouble::TimedOut ? toldTimedOut : toldTooMuchOutput;
            if (told)
                return;
            told = true;
            n = notice;
        }
        if (n)
            n(trouble, std::get<0>(key), std::get<1>(key));
    }

    // The measured plan of key made from the wisdom the measuring program
    // sends back; null without that program or when it fails.
    fftwf_plan measureElsewhere(const Key &key, PlanScratch &scratch, bool &killed)
    {
        const std::string path = measuringProgram();
        if (path.empty())
            return nullptr;
        std::string wisdom;
        {
            std::lock_guard<std::mutex> planner(plannerMutex);
            if (!exportWisdom(wisdom))
                return nullptr;
        }
        std::string measured;
        const ProgramEnd end = runMeasuringProgram(path, key, wisdom, measured);
        killed = end == ProgramEnd::TimedOut || end == ProgramEnd::TooMuchOutput || end == ProgramEnd::Stopped;
        if (end == ProgramEnd::TimedOut)
            tell(FftMeasurementTrouble::TimedOut, key);
        else if (end == ProgramEnd::TooMuchOutput)
            tell(FftMeasurementTrouble::TooMuchOutput, key);
        if (end != ProgramEnd::Done)
            return nullptr;
        std::lock_guard<std::mutex> planner(plannerMutex);
        if (!fftwf_import_wisdom_from_string(measured.c_str()))
            return nullptr;
        fftwf_plan_with_nthreads(std::get<3>(key));
        return makePlan(std::get<0>(key), std::get<1>(key), std::get<2>(key), FFTW_MEASURE | FFTW_WISDOM_ONLY,
                        scratch);
    }

    // Runs the measuring program for key: the wisdom goes to its standard
    // input, the wisdom it ends with comes from its standard output. Done
    // when it ended normally with some wisdom within the time and output
    // limits. The program runs in a process group of its own, killed whole
    // when it is stopped, and dies with this program's measuring thread
    // (the parent-death signal).
    ProgramEnd runMeasuringProgram(const std::string &path, const Key &key, const std::string &wisdom,
                                   std::string &measured)
    {
        int input[2] = {-1, -1};
        int output[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
            return ProgramEnd::Failed;
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return ProgramEnd::Failed;
        }
        const std::string numbers[] = {std::to_string(std::get<0>(key)), std::to_string(std::get<1>(key)),
                                       std::to_string(std::get<2>(key)), std::to_string(std::get<3>(key))};
        char *argv[] = {const_cast<char *>(path.c_str()), const_cast<char *>(numbers[0].c_str()),
                        const_cast<char *>(numbers[1].c_str()), const_cast<char *>(numbers[2].c_str()),
                        const_cast<char *>(numbers[3].c_str()), nullptr};
        pid_t pid = -1;
        if (!stopRequested.load()) {
            MeasuringStart start;
            start.path = path.c_str();
            start.argv = argv;
            start.envp = environ;
            start.input = input[1];
            start.output = output[1];
            pid = startMeasuringProgram(start);
        }
        ::close(input[1]);
        ::close(output[1]);
        ProgramEnd end = ProgramEnd::Failed;
        if (pid > 0) {
            ::setpgid(pid, pid);  // (either side may come first)
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs.load());
            end = exchange(input[0], output[0], wisdom, measured, deadline);
            if (end == ProgramEnd::Done)
                end = reap(pid, deadline);
            if (end != ProgramEnd::Done) {
                ::kill(-pid, SIGKILL);
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
            if (end == ProgramEnd::Done && measured.empty())
                end = ProgramEnd::Failed;
        }
        ::close(input[0]);
        ::close(output[0]);
        return end;
    }

    // Milliseconds until deadline, at least 0.
    static int msUntil(std::chrono::steady_clock::time_point deadline)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return int(std::max<int64_t>(0, std::min<int64_t>(left.count(), INT_MAX)));
    }

    // Sends the wisdom and reads the output until its end, the deadline,
    // the output limit or the store's end, whichever comes first.
    ProgramEnd exchange(int in, int out, const std::string &wisdom, std::string &measured,
                        std::chrono::steady_clock::time_point deadline)
    {
        setNonBlocking(in);
        setNonBlocking(out);
        std::size_t sent = 0;
        bool inputOpen = true;
        char buffer[65536];
        for (;;) {
            if (inputOpen && sent == wisdom.size()) {
                ::shutdown(in, SHUT_WR);
                inputOpen = false;
            }
            pollfd fds[3] = {{out, POLLIN, 0}, {wake[0], POLLIN, 0}, {in, POLLOUT, 0}};
            const int ms = msUntil(deadline);
            if (ms == 0)
                return ProgramEnd::TimedOut;
            const int ready = ::poll(fds, inputOpen ? 3 : 2, ms);
            if (ready < 0 && errno != EINTR)
                return ProgramEnd::Failed;
            if (stopRequested.load())
                return ProgramEnd::Stopped;
            if (ready <= 0)
                continue;
            if (inputOpen && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
                const ssize_t taken =
                    ::send(in, wisdom.data() + sent, wisdom.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (taken > 0)
                    sent += std::size_t(taken);
                else if (taken < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                    return ProgramEnd::Failed;
            }
            if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
                const ssize_t got = ::read(out, buffer, sizeof buffer);
                if (got == 0)
                    return sent == wisdom.size() ? ProgramEnd::Done : ProgramEnd::Failed;
                if (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                    return ProgramEnd::Failed;
                if (got > 0) {
                    measured.append(buffer, std::size_t(got));
                    if (measured.size() > kFftMeasurementOutputLimit)
                        return ProgramEnd::TooMuchOutput;
                }
            }
        }
    }

    // Waits for the program that closed its output to end, within the
    // deadline and while the store lasts; Done when it exited with 0.
    ProgramEnd reap(pid_t pid, std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            int status = 0;
            const pid_t got = ::waitpid(pid, &status, WNOHANG);
            if (got == pid)
                return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ProgramEnd::Done : ProgramEnd::Failed;
            if (got < 0 && errno != EINTR)
                return ProgramEnd::Failed;
            if (stopRequested.load())
                return ProgramEnd::Stopped;
            const int ms = msUntil(deadline);
            if (ms == 0)
                return ProgramEnd::TimedOut;
            pollfd wakeUp = {wake[0], POLLIN, 0};
            ::poll(&wakeUp, 1, std::min(ms, 10));
        }
    }

    std::mutex plannerMutex;
    std::atomic<int> plannersWaiting{0};
    bool threadsReady = false;

    std::mutex slotMutex;
    // Node-based, so a slot's address stays valid for the program's life.
    std::map<Key, Entry> slots;

    std::mutex fileMutex;
    std::string file;
    std::string program;

    FftMeasurementNotice notice;
    bool toldTimedOut = false;
    bool toldTooMuchOutput = false;
    std::atomic<int64_t> timeLimitMs{int64_t(kFftMeasurementTimeLimitSeconds * 1000)};
    // written to as the store ends, to wake the measuring thread
    int wake[2] = {-1, -1};
    std::atomic<bool> stopRequested{false};
    // plans held by commands (FftPlanHold)
    int holds = 0;

    std::mutex jobMutex;
    std::condition_variable jobReady;
    std::condition_variable jobsDone;
    std::deque<Key> jobs;
    // the first jobs of the queue, which commands asked for first
    std::size_t firstJobs = 0;
    // the jobs being measured, and since when
    std::vector<Running> running;
    // while measurements are paused, only the awaited ones start, unless
    // someone waits for all of them
    int pauses = 0;
    int draining = 0;
    std::vector<Key> awaited;
    bool stopping = false;
    std::vector<std::thread> measurers;
};

PlanStore &planStore()
{
    static PlanStore store;
    return store;
}

// The plan of the slot for a transform now, the slot noted among those
// used (in order, each once).
fftwf_plan planToRun(FftPlanSlot *slot, FftPlanSlot *(&used)[5])
{
    for (FftPlanSlot *&u : used) {
        if (u == slot)
            break;
        if (!u) {
            u = slot;
            break;
        }
    }
    return slot->plan.load(std::memory_order_acquire);
}

// Alignment of a buffer as the SIMD code of FFTW sees it; a plan measured on
// an aligned array may only run on arrays of the same alignment.
bool isAlignedForFftw(const float *data)
{
    return fftwf_alignment_of(const_cast<float *>(data)) == 0;
}

bool isAlignedForFftw(const COMPLEX *data)
{
    return isAlignedForFftw(reinterpret_cast<const float *>(data));
}

// An FFTW-aligned array of at least count elements, kept from call to call.
template <typename T>
T *alignedStaging(void *&buffer, size_t &held, size_t count)
{
    const size_t bytes = count * sizeof(T);
    if (held < bytes) {
        fftwf_free(buffer);
        buffer = fftwf_malloc(bytes);
        held = buffer ? bytes : 0;
    }
    return static_cast<T *>(buffer);
}

// data itself when FFTW's plans may run on it, else the staging array of
// count elements (alignedStaging), holding a copy of data when copyIn is
// set; null when that array cannot be had.
template <typename T>
T *alignedOrStaged(T *data, void *&buffer, size_t &held, size_t count, bool copyIn)
{
    if (isAlignedForFftw(data))
        return data;
    T *staged = alignedStaging<T>(buffer, held, count);
    if (staged && copyIn)
        std::memcpy(staged, data, count * sizeof(T));
    return staged;
}

// The division of the inverse by w*h: one pass over the buffer, built for
// the wider vector units too where the processor has them (the products are
// the same single-precision values either way).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void scaleValues(float *values, size_t count, float scale)
{
    for (size_t i = 0; i < count; ++i)
        values[i] *= scale;
}

} // namespace

bool setFftWisdomFile(const std::string &path)
{
    return planStore().setFile(path);
}

std::string fftWisdomFile()
{
    return planStore().wisdomFile();
}

bool loadFftWisdom()
{
    return planStore().load();
}

bool saveFftWisdom()
{
    return planStore().saveWisdom();
}

void waitForFftMeasurements()
{
    planStore().waitForMeasurements();
}

int pendingFftMeasurements()
{
    return planStore().pendingMeasurements();
}

void setFftMeasurementTimeLimit(double seconds)
{
    planStore().setTimeLimit(seconds);
}

double fftMeasurementTimeLimit()
{
    return planStore().timeLimit();
}

void setFftMeasurementNotice(FftMeasurementNotice notice)
{
    planStore().setNotice(std::move(notice));
}

FftPlanHold::FftPlanHold()
{
    planStore().hold();
}

FftMeasurementPause::FftMeasurementPause()
{
    planStore().pause();
}

FftMeasurementPause::~FftMeasurementPause()
{
    planStore().resume();
}

bool awaitFramePlans(int w, int h, double seconds, const std::function<bool()> &keepWaiting)
{
    Fft2dPlan plan;
    if (plan.initializeReal(w, h) == 0)
        return false;
    return planStore().await(planStore().framePlanKeys(w, h, plan.threadsFor(w, h)), seconds, keepWaiting);
}

FftPlanHold::~FftPlanHold()
{
    planStore().release();
}

void setFftMeasuringProgram(const std::string &path)
{
    planStore().setProgram(path);
}

std::string fftMeasuringProgram()
{
    return planStore().measuringProgram();
}

int runFftMeasuringProgram(int argc, char **argv)
{
    if (argc != 5)
        return 2;
    long values[4] = {};
    for (int i = 0; i < 4; ++i) {
        char *end = nullptr;
        errno = 0;
        values[i] = std::strtol(argv[i + 1], &end, 10);
        if (errno != 0 || end == argv[i + 1] || *end != '\0')
            return 2;
    }
    const long w = values[0], h = values[1], kind = values[2], threads = values[3];
    const bool knownKind = kind == FFTW_FORWARD || kind == FFTW_BACKWARD || isRealKind(int(kind));
    if (w < 1 || h < 1 || w * h > INT_MAX || !knownKind || threads < 1 || threads > 4096)
        return 2;
    std::string wisdom;
    if (!readAll(0, wisdom))
        return 1;
    fftwf_set_timelimit(kPlanTimeLimitSeconds);
    // As in the program, whose wisdom names the threads' solvers.
    if (fftwf_init_threads() == 0)
        return 1;
    if (!wisdom.empty() && !fftwf_import_wisdom_from_string(wisdom.c_str()))
        return 1;
    PlanScratch scratch(int(w), int(h), isRealKind(int(kind)));
    if (!scratch.ok(isRealKind(int(kind))))
        return 1;
    fftwf_plan_with_nthreads(int(threads));
    fftwf_plan plan = makePlan(int(w), int(h), int(kind), FFTW_MEASURE, scratch);
    if (!plan)
        return 1;
    fftwf_destroy_plan(plan);
    std::string out;
    return exportWisdom(out) && writeAll(1, out) ? 0 : 1;
}

bool prepareFftPlans(int w, int h, bool complexToo)
{
    if (w < 1 || h < 1 || int64_t(w) * int64_t(h) > INT_MAX)
        return false;
    // The plans live in the store for the program's life; this object only
    // asks for them.
    Fft2dPlan plan;
    const bool real = plan.initializeReal(w, h) != 0;
    return real && (!complexToo || plan.initialize(w, h) != 0);
}

Fft2dPlan::Fft2dPlan() = default;

Fft2dPlan::~Fft2dPlan()
{
    release();
    releaseStaging();
}

void Fft2dPlan::release()
{
    std::fill(std::begin(used), std::end(used), nullptr);
    planWidth = 0;
    planHeight = 0;
    forwardSlot = inverseSlot = nullptr;
    realWidth = 0;
    realHeight = 0;
    realForwardSlot = realInverseSlot = realInPlaceSlot = nullptr;
}

void Fft2dPlan::releaseStaging()
{
    fftwf_free(staging);
    staging = nullptr;
    stagingBytes = 0;
    fftwf_free(realStaging);
    realStaging = nullptr;
    realStagingBytes = 0;
    fftwf_free(halfStaging);
    halfStaging = nullptr;
    halfStagingBytes = 0;
}

int Fft2dPlan::threadsFor(int w, int h) const
{
    if (!spreadLargeTransforms || int64_t(w) * int64_t(h) < kThreadedTransformPixels)
        return 1;
    return std::max(1, int(std::thread::hardware_concurrency()));
}

void Fft2dPlan::setSpreadLargeTransforms(bool spread)
{
    if (spread == spreadLargeTransforms)
        return;
    spreadLargeTransforms = spread;
    release();
}

int Fft2dPlan::initialize(int w, int h)
{
    if (planWidth > 0 && w == planWidth && h == planHeight)
        return 2;
    planWidth = 0;
    planHeight = 0;
    forwardSlot = inverseSlot = nullptr;
    if (w < 1 || h < 1 || int64_t(w) * int64_t(h) > INT_MAX)
        return 0;
    const int kinds[] = {FFTW_FORWARD, FFTW_BACKWARD};
    FftPlanSlot *got[2] = {};
    if (!planStore().get(w, h, threadsFor(w, h), kinds, 2, got))
        return 0;
    forwardSlot = got[0];
    inverseSlot = got[1];
    planWidth = w;
    planHeight = h;
    return 1;
}

int Fft2dPlan::initializeReal(int w, int h)
{
    if (realWidth > 0 && w == realWidth && h == realHeight)
        return 2;
    realWidth = realHeight = 0;
    realForwardSlot = realInverseSlot = realInPlaceSlot = nullptr;
    if (w < 1 || h < 1 || int64_t(w) * int64_t(h) > INT_MAX)
        return 0;
    // Measured in this order: the frame search's pair (forward, and inverse
    // into a second buffer) first, as the series' frame size is planned when
    // it opens.
    const int kinds[] = {kRealForward, kRealInverse, kRealInverseInPlace};
    FftPlanSlot *got[3] = {};
    if (!planStore().get(w, h, threadsFor(w, h), kinds, 3, got))
        return 0;
    realForwardSlot = got[0];
    realInverseSlot = got[1];
    realInPlaceSlot = got[2];
    realWidth = w;
    realHeight = h;
    return 1;
}

bool Fft2dPlan::isRealMeasured() const
{
    return realForwardSlot && realInverseSlot && realInPlaceSlot
           && realForwardSlot->measured.load(std::memory_order_acquire)
           && realInverseSlot->measured.load(std::memory_order_acquire)
           && realInPlaceSlot->measured.load(std::memory_order_acquire);
}

bool Fft2dPlan::isSearchMeasured() const
{
    return realForwardSlot && realInverseSlot && realForwardSlot->measured.load(std::memory_order_acquire)
           && realInverseSlot->measured.load(std::memory_order_acquire);
}

bool Fft2dPlan::isInPlaceMeasured(int w, int h)
{
    return holdsRealPlans(w, h) && realInPlaceSlot->measured.load(std::memory_order_acquire);
}

bool Fft2dPlan::holdsRealPlans(int w, int h)
{
    return (w == realWidth && h == realHeight && realWidth != 0) || initializeReal(w, h) != 0;
}

int Fft2dPlan::forwardReal(const float *in, COMPLEX *out, int w, int h)
{
    if (!in || !out)
        return 0;
    if (!holdsRealPlans(w, h))
        return 0;
    fftwf_plan plan = planToRun(realForwardSlot, used);
    const size_t count = size_t(w) * size_t(h);
    const size_t halfCount = halfSpectrumCount(w, h);
    float *source = alignedOrStaged(const_cast<float *>(in), realStaging, realStagingBytes, count, true);
    COMPLEX *target = alignedOrStaged(out, halfStaging, halfStagingBytes, halfCount, false);
    if (!source || !target)
        return 0;
    // The real-to-complex transform out of place leaves its input as it was.
    fftwf_execute_dft_r2c(plan, source, reinterpret_cast<fftwf_complex *>(target));
    if (target != out)
        std::memcpy(out, target, halfCount * sizeof(COMPLEX));
    return 1;
}

int Fft2dPlan::inverseReal(COMPLEX *in, float *out, int w, int h, bool scaled)
{
    if (!in || !out)
        return 0;
    if (!holdsRealPlans(w, h))
        return 0;
    fftwf_plan plan = planToRun(realInverseSlot, used);
    const size_t count = size_t(w) * size_t(h);
    const size_t halfCount = halfSpectrumCount(w, h);
    COMPLEX *source = alignedOrStaged(in, halfStaging, halfStagingBytes, halfCount, true);
    float *target = alignedOrStaged(out, realStaging, realStagingBytes, count, false);
    if (!source || !target)
        return 0;
    fftwf_execute_dft_c2r(plan, reinterpret_cast<fftwf_complex *>(source), target);
    if (scaled)
        scaleValues(target, count, 1.0f / float(w * h));
    if (target != out)
        std::memcpy(out, target, count * sizeof(float));
    return 1;
}

int Fft2dPlan::inverseRealInPlace(COMPLEX *data, int w, int h, bool scaled)
{
    if (!data)
        return 0;
    if (!holdsRealPlans(w, h))
        return 0;
    fftwf_plan plan = planToRun(realInPlaceSlot, used);
    const size_t halfCount = halfSpectrumCount(w, h);
    COMPLEX *buffer = alignedOrStaged(data, halfStaging, halfStagingBytes, halfCount, true);
    if (!buffer)
        return 0;
    auto *io = reinterpret_cast<fftwf_complex *>(buffer);
    fftwf_execute_dft_c2r(plan, io, reinterpret_cast<float *>(io));
    // The padding at the end of each row is scaled too; it holds nothing.
    if (scaled)
        scaleValues(reinterpret_cast<float *>(buffer), 2 * halfCount, 1.0f / float(w * h));
    if (buffer != data)
        std::memcpy(data, buffer, halfCount * sizeof(COMPLEX));
    return 1;
}

void Fft2dPlan::measureFirst()
{
    for (FftPlanSlot *slot : used)
        if (slot && !slot->measured.load(std::memory_order_acquire))
            planStore().measureFirst(*slot);
}

bool Fft2dPlan::isMeasured() const
{
    return forwardSlot && inverseSlot && forwardSlot->measured.load(std::memory_order_acquire)
           && inverseSlot->measured.load(std::memory_order_acquire);
}

int Fft2dPlan::transform(COMPLEX *data, int w, int h, int direction)
{
    if (!data)
        return 0;
    if ((w != planWidth || h != planHeight || planWidth == 0) && initialize(w, h) == 0)
        return 0;

    const bool forward = direction == -1;
    // Loaded once: a plan swapped in meanwhile serves the next transform.
    fftwf_plan plan = planToRun(forward ? forwardSlot : inverseSlot, used);
    const size_t count = size_t(w) * size_t(h);
    // The plans are made for FFTW's aligned buffers; a buffer that is not
    // aligned is transformed in an aligned copy instead of being planned for
    // again.
    COMPLEX *buffer = alignedOrStaged(data, staging, stagingBytes, count, true);
    if (!buffer)
        return 0;

    auto *io = reinterpret_cast<fftwf_complex *>(buffer);
    fftwf_execute_dft(plan, io, io);

    if (!forward)
        scaleValues(reinterpret_cast<float *>(buffer), 2 * count, 1.0f / float(w * h));
    if (buffer != data)
        std::memcpy(data, buffer, count * sizeof(COMPLEX));
    return 1;
}

namespace {

template <typename T>
int swapQuadrants(T *data, int w, int h)
{
    if ((w % 2) != 0 || (h % 2) != 0)
        throw L"ShiftCenter: Width and Height should both be even!";
    if (!data)
        return 0;
    // For even sizes the swap is an involution: exchange the top-left block
    // with the bottom-right one and the top-right with the bottom-left, row
    // segment by row segment, without a temporary image.
    const int hw = w / 2;
    const int hh = h / 2;
    for (int y = 0; y < hh; ++y) {
        T *top = data + size_t(y) * size_t(w);
        T *bottom = data + size_t(y + hh) * size_t(w);
        std::swap_ranges(top, top + hw, bottom + hw);
        std::swap_ranges(top + hw, top + w, bottom);
    }
    return 1;
}

} // namespace

int ShiftCenter(float *data, int w, int h)
{
    return swapQuadrants(data, w, h);
}

int ShiftCenter(COMPLEX *data, int w, int h)
{
    return swapQuadrants(data, w, h);
}

PeriodicGaussian::PeriodicGaussian(float sigma)
{
    const float sigma2 = sigma * sigma;
    s = 0.5 / double(sigma2);
    amplitude = s / M_PI;
}

void makeGaussianKernel(CImgObj<float> &out, int w, int h, float sigma)
{
    if (w < 1 || h < 1 || !out.resize(w, h))
        return;
    const PeriodicGaussian gaussian(sigma);
    const double s = gaussian.s;
    const double amplitude = gaussian.amplitude;

    // Wrap-around distance of every column and row from pixel 0, the
    // shorter way round (so an odd size stays symmetric too). The table is
    // sized to the image, so frames of any width are covered.
    auto distanceTable = [s](int n) {
        std::vector<double> g(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const int k = std::min(i, n - i);
            g[size_t(i)] = std::exp(-double(k) * double(k) * s);
        }
        return g;
    };
    const std::vector<double> gx = distanceTable(w);
    const std::vector<double> gy = distanceTable(h);

    float *pixels = out.data();
    for (int y = 0; y < h; ++y) {
        float *row = pixels + size_t(y) * size_t(w);
        const double ry = gy[size_t(y)];
        for (int x = 0; x < w; ++x)
            row[x] = float(amplitude * gx[size_t(x)] * ry);
    }
}

int makeAnnulusMask(unsigned char *mask, int w, int h, double rMin, double rMax)
{
    if (!mask)
        return 0;
    const double lo = rMin * rMin;
    const double hi = rMax * rMax;
    const int cx = w / 2;
    const int cy = h / 2;
    for (int y = 0; y < h; ++y) {
        const long long dy = y - cy;
        unsigned char *row = mask + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            const long long dx = x - cx;
            const double d2 = double(dx * dx + dy * dy);
            row[x] = (lo <= d2 && d2 <= hi) ? 1 : 0;
        }
    }
    return 1;
}

int fourierShift(COMPLEX *spectrum, int w, int h, double dx, double dy, bool centred)
{
    if (!spectrum)
        return 0;
    if (!centred)
        ShiftCenter(spectrum, w, h);

    // phi(i, j) = -2 pi (u dx / w + v dy / h) with (u, v) = (i - w/2, j - h/2)
    // is separable: exp(i phi) = exp(i a_i) exp(i b_j), so the trigonometric
    // values are taken from one table per axis.
    constexpr double minusTwoPi = -6.283185307179586;
    const int hw = w / 2;
    const int hh = h / 2;
    std::vector<double> cosA(static_cast<size_t>(w)), sinA(static_cast<size_t>(w));
    std::vector<double> cosB(static_cast<size_t>(h)), sinB(static_cast<size_t>(h));
    for (int i = 0; i < w; ++i) {
        const double a = minusTwoPi * (double(i - hw) * dx / double(w));
        cosA[size_t(i)] = std::cos(a);
        sinA[size_t(i)] = std::sin(a);
    }
    for (int j = 0; j < h; ++j) {
        const double b = minusTwoPi * (double(j - hh) * dy / double(h));
        cosB[size_t(j)] = std::cos(b);
        sinB[size_t(j)] = std::sin(b);
    }

    auto rotate = [&](int i, int j) {
        COMPLEX &e = spectrum[size_t(j) * size_t(w) + size_t(i)];
        const double c = cosA[size_t(i)] * cosB[size_t(j)] - sinA[size_t(i)] * sinB[size_t(j)];
        const double s = sinA[size_t(i)] * cosB[size_t(j)] + cosA[size_t(i)] * sinB[size_t(j)];
        const double re = e.re, im = e.im;
        e.re = float(re * c - im * s);
        e.im = float(re * s + im * c);
        return e;
    };

    // Upper half: computed, and its conjugate stored at the mirror element.
    for (int j = 1; j < hh; ++j) {
        for (int i = 1; i < w; ++i) {
            const COMPLEX v = rotate(i, j);
            COMPLEX &mirror = spectrum[size_t(h - j) * size_t(w) + size_t(w - i)];
            mirror.re = v.re;
            mirror.im = -v.im;
        }
    }
    // Row 0 and row h/2, then column 0 of every row, directly.
    for (int i = 1; i < w; ++i)
        rotate(i, 0);
    if (hh > 0)
        for (int i = 1; i < w; ++i)
            rotate(i, hh);
    for (int j = 0; j < h; ++j)
        rotate(0, j);

    if (!centred)
        ShiftCenter(spectrum, w, h);
    return 1;
}
