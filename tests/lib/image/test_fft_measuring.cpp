// The background measurement of FFT plans: plans held by a command stay
// until it ends, and a measuring program that hangs, writes without end,
// leaves a descendant on its output or outlives a killed parent holds
// nothing of the program. The hostile programs are small shell scripts.
#include "image/fft2dplan.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string makeTemporaryFolder()
{
    char pattern[] = "/tmp/fftmeasureXXXXXX";
    return ::mkdtemp(pattern) ? std::string(pattern) : std::string();
}

std::string writeScript(const std::string &dir, const std::string &name, const std::string &body)
{
    const std::string path = dir + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

std::string readText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits (a guard against a hang, not a measure of time) until ready().
template <class Ready>
bool waitUntil(Ready ready, int seconds = 60)
{
    for (int i = 0; i < seconds * 100; ++i) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready();
}

// Whether the process is gone (or a zombie no one has reaped yet).
bool processEnded(pid_t pid)
{
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty())
        return true;
    const std::size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// The program's measuring program, time limit and notice as they were.
struct MeasuringGuard
{
    ~MeasuringGuard()
    {
        waitForFftMeasurements();
        setFftMeasuringProgram(TESRAP_FFTMEASURE_PROGRAM);
        setFftMeasurementTimeLimit(kFftMeasurementTimeLimitSeconds);
        setFftMeasurementNotice(nullptr);
    }
};

struct Notices
{
    std::mutex mutex;
    std::vector<FftMeasurementTrouble> heard;
    void listen()
    {
        setFftMeasurementNotice([this](FftMeasurementTrouble trouble, int, int) {
            std::lock_guard<std::mutex> lock(mutex);
            heard.push_back(trouble);
        });
    }
    int count(FftMeasurementTrouble trouble)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return int(std::count(heard.begin(), heard.end(), trouble));
    }
};

std::vector<COMPLEX> halfSpectrumOf(Fft2dPlan &plan, int w, int h)
{
    std::vector<float> image(std::size_t(w) * std::size_t(h));
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = float((i * 7919) % 113) - 40.0f;
    std::vector<COMPLEX> spectrum(Fft2dPlan::halfSpectrumCount(w, h));
    EXPECT_EQ(plan.forwardReal(image.data(), spectrum.data(), w, h), 1);
    return spectrum;
}

} // namespace

// A measurement that ends while plans are held changes no plan in use: the
// same input transforms to the same bytes until the hold ends, in every
// object of the size; then the measured plan is taken.
TEST(FftPlanHold, MeasuredPlanThatArrivesIsTakenOnlyAfterTheHold)
{
    const int w = 54, h = 46;  // a size no other test uses
    std::vector<COMPLEX> before;
    {
        const FftPlanHold hold;
        Fft2dPlan plan;
        ASSERT_EQ(plan.initializeReal(w, h), 1);
        ASSERT_FALSE(plan.isRealMeasured());
        before = halfSpectrumOf(plan, w, h);
        waitForFftMeasurements();
        EXPECT_FALSE(plan.isRealMeasured()) << "the measured plan was swapped in under the hold";
        Fft2dPlan another;
        ASSERT_GE(another.initializeReal(w, h), 1);
        EXPECT_FALSE(another.isRealMeasured());
        const std::vector<COMPLEX> after = halfSpectrumOf(another, w, h);
        EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(COMPLEX)), 0);
    }
    Fft2dPlan plan;
    ASSERT_GE(plan.initializeReal(w, h), 1);
    EXPECT_TRUE(plan.isRealMeasured()) << "the measured plan was not taken after the hold";
}

// A measuring program that hangs, writes without end, or exits leaving a
// descendant on its output is killed at the time limit (or the output
// limit), the size keeps its estimated plan, and each trouble is told once.
TEST(FftMeasuringProgram, HostileProgramsAreStoppedAndTheEstimatedPlanStays)
{
    MeasuringGuard guard;
    Notices notices;
    notices.listen();
    const std::string dir = makeTemporaryFolder();
    ASSERT_FALSE(dir.empty());
    setFftMeasurementTimeLimit(0.5);
    struct Case
    {
        const char *name;
        std::string body;
        int w, h;
        FftMeasurementTrouble told;
    };
    const Case cases[] = {
        {"hangs", "exec sleep 1000", 62, 38, FftMeasurementTrouble::TimedOut},
        {"writes without end", "exec yes tesrap", 58, 42, FftMeasurementTrouble::TooMuchOutput},
        {"leaves a descendant on its output", "sleep 1000 &\nexit 0", 66, 34, FftMeasurementTrouble::TimedOut},
        {"hangs once more", "exec sleep 1000", 50, 30, FftMeasurementTrouble::TimedOut},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setFftMeasuringProgram(writeScript(dir, "measure" + std::to_string(c.w), c.body));
        Fft2dPlan plan;
        ASSERT_EQ(plan.initializeReal(c.w, c.h), 1);
        auto waited = std::async(std::launch::async, [] { waitForFftMeasurements(); });
        ASSERT_EQ(waited.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the measurement was never stopped";
        EXPECT_FALSE(plan.isRealMeasured());
        std::vector<COMPLEX> spectrum = halfSpectrumOf(plan, c.w, c.h);
        EXPECT_NE(spectrum[0].re, 0.0f) << "the estimated plan no longer transforms";
        EXPECT_GE(notices.count(c.told), 1);
    }
    EXPECT_EQ(notices.count(FftMeasurementTrouble::TimedOut), 1) << "told more than once";
    EXPECT_EQ(notices.count(FftMeasurementTrouble::TooMuchOutput), 1);
}

// The other side of the tests below: a process that starts a measurement
// with the measuring program named by TESRAP_FFT_CHILD_PROGRAM, waits until
// that runs (it writes TESRAP_FFT_CHILD_STARTED), then ends, or with
// TESRAP_FFT_CHILD_STAYS waits to be killed.
TEST(FftMeasuringProgram, ChildSideOfTheEndTests)
{
    const char *program = std::getenv("TESRAP_FFT_CHILD_PROGRAM");
    const char *started = std::getenv("TESRAP_FFT_CHILD_STARTED");
    if (!program || !started)
        GTEST_SKIP() << "run by the tests below";
    setFftMeasuringProgram(program);
    Fft2dPlan plan;
    ASSERT_EQ(plan.initializeReal(70, 26), 1);
    ASSERT_TRUE(waitUntil([&] { return ::access(started, F_OK) == 0; }));
    while (std::getenv("TESRAP_FFT_CHILD_STAYS"))
        std::this_thread::sleep_for(std::chrono::seconds(1));
    // (returning ends the process: the plan store ends with it)
}

namespace {

pid_t startChild(const std::string &program, const std::string &started, bool stays)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back("TESRAP_FFT_CHILD_PROGRAM=" + program);
    env.push_back("TESRAP_FFT_CHILD_STARTED=" + started);
    if (stays)
        env.push_back("TESRAP_FFT_CHILD_STAYS=1");
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=FftMeasuringProgram.ChildSideOfTheEndTests";
    char *argv[] = {&self[0], &filter[0], nullptr};
    pid_t pid = -1;
    return ::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) == 0 ? pid : -1;
}

// The process numbers of path, one a line (each measuring program that
// ran adds its own: two may run at once).
std::vector<int> pidsIn(const std::string &path)
{
    std::vector<int> pids;
    std::istringstream lines(readText(path));
    for (int pid = 0; lines >> pid;)
        pids.push_back(pid);
    return pids;
}

} // namespace

// The program ends while its measuring program runs, with a descendant of
// it (in a session of its own) keeping the output open: the end does not
// wait for either.
TEST(FftMeasuringProgram, ProgramEndsWhileADescendantKeepsTheOutputOpen)
{
    const std::string dir = makeTemporaryFolder();
    ASSERT_FALSE(dir.empty());
    const std::string started = dir + "/started";
    const std::string program = writeScript(
        dir, "measure",
        // (only the first of the measuring programs that run at once leaves
        // a descendant)
        "if mkdir " + dir + "/first 2>/dev/null; then setsid sleep 1000 & echo $! > " + dir +
            "/descendant; touch " + started + "; fi\nexec sleep 1000");
    const pid_t child = startChild(program, started, false);
    ASSERT_GT(child, 0);
    int status = -1;
    const bool ended = waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    for (int descendant : pidsIn(dir + "/descendant"))
        if (descendant > 0)
            ::kill(descendant, SIGKILL);
    EXPECT_TRUE(ended) << "the program's end waited for its measuring program";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A program killed outright takes its hung measuring program with it.
TEST(FftMeasuringProgram, HungMeasuringProgramDiesWithItsParent)
{
    const std::string dir = makeTemporaryFolder();
    ASSERT_FALSE(dir.empty());
    const std::string started = dir + "/started";
    const std::string program =
        writeScript(dir, "measure", "echo $$ >> " + dir + "/pid\ntouch " + started + "\nexec sleep 1000");
    const pid_t child = startChild(program, started, true);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(waitUntil([&] { return ::access(started.c_str(), F_OK) == 0; }));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::vector<int> measuring = pidsIn(dir + "/pid");
    ASSERT_FALSE(measuring.empty());
    for (int pid : measuring) {
        ASSERT_GT(pid, 0);
        const bool gone = waitUntil([&] { return processEnded(pid); });
        if (!gone)
            ::kill(pid, SIGKILL);
        EXPECT_TRUE(gone) << "the measuring program outlived its parent";
    }
}

// The temporaries that saves of the wisdom killed half-way left beside the
// file go when it is named, but only those: a process of this program that
// still runs may be writing its own, and nothing else of the folder is
// touched (other names, links and folders of the temporaries' names).
TEST(FftWisdom, TemporariesOfKilledSavesGoWhenTheFileIsNamed)
{
    const std::string dir = makeTemporaryFolder();
    ASSERT_FALSE(dir.empty());
    // process numbers: one that ended (a child reaped), one that runs
    // another program (a child that waits), and this process's own
    pid_t ended = -1, other = -1;
    char trueProgram[] = "/bin/true", sleepProgram[] = "/bin/sleep", seconds[] = "60";
    char *trueArgs[] = {trueProgram, nullptr};
    char *sleepArgs[] = {sleepProgram, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&ended, trueProgram, nullptr, nullptr, trueArgs, environ), 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    ASSERT_EQ(::posix_spawn(&other, sleepProgram, nullptr, nullptr, sleepArgs, environ), 0);
    const std::string own = std::to_string(::getpid());
    const std::string wisdom = dir + "/fftw-wisdom";
    const std::string left = wisdom + ".part" + std::to_string(ended);
    const std::string reused = wisdom + ".part" + std::to_string(other);
    const std::vector<std::string> kept = {
        wisdom + ".part" + own,                          // this program's, running
        wisdom + ".partial",                             // not a process number
        wisdom + ".part" + std::to_string(ended) + "x",  //
        dir + "/other.part" + std::to_string(ended),     // another file's
    };
    for (const std::string &path : kept)
        std::ofstream(path) << "kept";
    std::ofstream(left) << "(fftw-3.3.10 fftwf_wisdom";
    std::ofstream(reused) << "(fftw-3.3.10 fftwf_wisdom";
    const std::string link = wisdom + ".part" + std::to_string(ended + 100000);
    ASSERT_EQ(::symlink((dir + "/other.part" + std::to_string(ended)).c_str(), link.c_str()), 0);
    const std::string folder = wisdom + ".part" + std::to_string(ended + 200000);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);

    setFftWisdomFile(wisdom);
    setFftWisdomFile(std::string());
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);

    EXPECT_NE(::access(left.c_str(), F_OK), 0) << "the temporary of an ended process stayed";
    EXPECT_NE(::access(reused.c_str(), F_OK), 0) << "the temporary of a number another program runs under stayed";
    for (const std::string &path : kept)
        EXPECT_EQ(readText(path), "kept") << path;
    struct stat info;
    EXPECT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_EQ(::lstat(folder.c_str(), &info), 0);
    for (const std::string &path : kept)
        std::remove(path.c_str());
    std::remove(link.c_str());
    ::rmdir(folder.c_str());
    ::rmdir(dir.c_str());
}

// A FIFO at the wisdom file's path is not read (it would wait for a writer
// for ever); the start goes on without wisdom.
TEST(FftWisdom, FifoAtTheWisdomPathIsNotRead)
{
    const std::string dir = makeTemporaryFolder();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/wisdom";
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    auto set = std::async(std::launch::async, [&] { return setFftWisdomFile(path); });
    const bool returned = set.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!returned) {
        // (a writer lets the reader go, so that the test ends)
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    EXPECT_TRUE(returned) << "reading the FIFO held the start";
    EXPECT_FALSE(set.get());
    setFftWisdomFile(std::string());
    std::remove(path.c_str());
    ::rmdir(dir.c_str());
}
