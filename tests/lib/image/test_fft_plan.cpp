// The FFTW-backed 2D plan and the Fourier-space helpers.
#include "image/fft2dplan.h"
#include "support/throwntext.h"
#include "support/testimages.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <fftw3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <complex>
#include <cwchar>
#include <random>
#include <thread>
#include <vector>

namespace {

std::vector<COMPLEX> randomComplex(int count, unsigned seed, bool realOnly = false)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<COMPLEX> v(static_cast<size_t>(count));
    for (COMPLEX &c : v)
        c = {dist(rng), realOnly ? 0.0f : dist(rng)};
    return v;
}

// Direct 2D DFT in double precision: sign -1 forward, +1 inverse (unscaled).
std::vector<std::complex<double>> directDft2d(const std::vector<COMPLEX> &in, int w, int h, int sign)
{
    std::vector<std::complex<double>> out(in.size());
    for (int l = 0; l < h; ++l)
        for (int k = 0; k < w; ++k) {
            std::complex<double> sum = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const double phase = sign * 2.0 * M_PI * (double(k) * x / w + double(l) * y / h);
                    sum += std::complex<double>(in[size_t(y * w + x)].re, in[size_t(y * w + x)].im) *
                           std::polar(1.0, phase);
                }
            out[size_t(l * w + k)] = sum;
        }
    return out;
}

// The same forward transform one axis at a time (rows, then columns), for
// sizes where the direct sum is too slow.
std::vector<std::complex<double>> separableForwardDft2d(const std::vector<COMPLEX> &in, int w, int h)
{
    std::vector<std::complex<double>> rows(in.size()), out(in.size());
    for (int y = 0; y < h; ++y)
        for (int k = 0; k < w; ++k) {
            std::complex<double> sum = 0;
            for (int x = 0; x < w; ++x)
                sum += std::complex<double>(in[size_t(y * w + x)].re, in[size_t(y * w + x)].im)
                       * std::polar(1.0, -2.0 * M_PI * double((long long)k * x % w) / w);
            rows[size_t(y * w + k)] = sum;
        }
    for (int k = 0; k < w; ++k)
        for (int l = 0; l < h; ++l) {
            std::complex<double> sum = 0;
            for (int y = 0; y < h; ++y)
                sum += rows[size_t(y * w + k)] * std::polar(1.0, -2.0 * M_PI * double((long long)l * y % h) / h);
            out[size_t(l * w + k)] = sum;
        }
    return out;
}

double maxDifference(const std::vector<COMPLEX> &a, const std::vector<COMPLEX> &b)
{
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max({worst, std::fabs(double(a[i].re) - b[i].re), std::fabs(double(a[i].im) - b[i].im)});
    return worst;
}

} // namespace

TEST(Fft2dPlan, InitializeReportsNewThenExistingPlan)
{
    Fft2dPlan plan;
    EXPECT_EQ(plan.width(), 0);
    EXPECT_EQ(plan.initialize(16, 8), 1);
    EXPECT_EQ(plan.initialize(16, 8), 2);
    EXPECT_EQ(plan.width(), 16);
    EXPECT_EQ(plan.height(), 8);
    EXPECT_EQ(plan.initialize(8, 16), 1);
    EXPECT_EQ(plan.initialize(8, 16), 2);
}

TEST(Fft2dPlan, RefusesBadSizesAndNullBuffers)
{
    Fft2dPlan plan;
    EXPECT_EQ(plan.initialize(0, 0), 0);
    EXPECT_EQ(plan.initialize(-4, 4), 0);
    EXPECT_EQ(plan.initialize(65536, 65536), 0); // element count beyond 32 bits
    EXPECT_EQ(plan.width(), 0);
    EXPECT_EQ(plan.height(), 0);
    EXPECT_EQ(plan.transform(nullptr, 4, 4, -1), 0);
    COMPLEX one{1.0f, 0.0f};
    EXPECT_EQ(plan.transform(&one, 0, 1, -1), 0);
    EXPECT_EQ(one.re, 1.0f);
}

// Direction -1 is the unscaled forward transform with exp(-2 pi i ...); any
// other value is the inverse with exp(+2 pi i ...) divided by w*h.
TEST(Fft2dPlan, MatchesDirectDftForEachDirectionCode)
{
    const int w = 6, h = 4;
    const std::vector<COMPLEX> input = randomComplex(w * h, 1);
    const auto forward = directDft2d(input, w, h, -1);
    const auto backward = directDft2d(input, w, h, +1);
    Fft2dPlan plan;
    for (int direction : {-1, 0, 1, 5}) {
        std::vector<COMPLEX> data = input;
        ASSERT_EQ(plan.transform(data.data(), w, h, direction), 1);
        const auto &expected = direction == -1 ? forward : backward;
        const double scale = direction == -1 ? 1.0 : 1.0 / (w * h);
        for (size_t i = 0; i < data.size(); ++i) {
            EXPECT_NEAR(data[i].re, expected[i].real() * scale, 1e-5) << "direction " << direction;
            EXPECT_NEAR(data[i].im, expected[i].imag() * scale, 1e-5) << "direction " << direction;
        }
    }
}

TEST(Fft2dPlan, ForwardThenInverseRestoresInput)
{
    struct Case { int w, h, inverseDirection; };
    const Case cases[] = {{8, 8, 1}, {12, 10, 0}, {7, 5, 1}, {516, 6, 1}, {64, 128, 3}};
    Fft2dPlan plan;
    for (const Case &c : cases) {
        const std::vector<COMPLEX> input = randomComplex(c.w * c.h, unsigned(c.w * 31 + c.h));
        std::vector<COMPLEX> data = input;
        ASSERT_EQ(plan.transform(data.data(), c.w, c.h, -1), 1);
        EXPECT_GT(maxDifference(data, input), 0.1) << "forward changed nothing";
        ASSERT_EQ(plan.transform(data.data(), c.w, c.h, c.inverseDirection), 1);
        EXPECT_LT(maxDifference(data, input), 2e-6) << c.w << " x " << c.h;
    }
}

// FFTW plans measured on aligned arrays must not run on misaligned ones; a
// buffer offset by one element takes its own plan and gives the same result.
// A buffer without FFTW's alignment is transformed by the same plan (in an
// aligned copy), so the results are the aligned ones bit for bit.
TEST(Fft2dPlan, MisalignedBufferGivesSameTransform)
{
    const int w = 32, h = 16;
    const std::vector<COMPLEX> input = randomComplex(w * h, 7);
    for (int direction : {-1, 1}) {
        std::vector<COMPLEX> aligned = input;
        std::vector<COMPLEX> storage(input.size() + 1);
        COMPLEX *shifted = storage.data() + 1;
        std::copy(input.begin(), input.end(), shifted);

        Fft2dPlan plan;
        ASSERT_EQ(plan.transform(aligned.data(), w, h, direction), 1);
        ASSERT_EQ(plan.transform(shifted, w, h, direction), 1);
        ASSERT_EQ(plan.transform(shifted, w, h, direction), 1);
        ASSERT_EQ(plan.transform(aligned.data(), w, h, direction), 1);
        for (size_t i = 0; i < input.size(); ++i) {
            ASSERT_EQ(shifted[i].re, aligned[i].re) << i;
            ASSERT_EQ(shifted[i].im, aligned[i].im) << i;
        }
        EXPECT_EQ(storage[0].re, 0.0f) << "nothing written before the buffer";
    }
}

namespace {

std::string readAll(const std::string &path)
{
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (!in)
        return std::string();
    std::string text;
    char block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0)
        text.append(block, got);
    std::fclose(in);
    return text;
}

void writeAll(const std::string &path, const std::string &text)
{
    std::FILE *out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
}

std::vector<std::string> filesIn(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Whether FFTW can make a plan for h x w from its wisdom alone.
bool planFromWisdomOnly(int w, int h)
{
    fftwf_complex *buffer = fftwf_alloc_complex(size_t(w) * size_t(h));
    fftwf_plan plan = fftwf_plan_dft_2d(h, w, buffer, buffer, FFTW_FORWARD,
                                        FFTW_MEASURE | FFTW_WISDOM_ONLY);
    const bool made = plan != nullptr;
    if (plan)
        fftwf_destroy_plan(plan);
    fftwf_free(buffer);
    return made;
}

struct WisdomFileGuard
{
    ~WisdomFileGuard() { setFftWisdomFile(std::string()); }
};

} // namespace

// The wisdom is saved, whole, to the named file once a new size has been
// planned, and read back from it; a damaged file is ignored and replaced.
TEST(FftWisdom, SavedAfterNewPlansAndLoadedBack)
{
    WisdomFileGuard guard;
    char pattern[] = "/tmp/fftwisdomXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string path = dir + "/wisdom";

    EXPECT_FALSE(setFftWisdomFile(path)) << "no file to read yet";
    EXPECT_EQ(fftWisdomFile(), path);
    // Sizes no other test uses, so that they are planned here.
    Fft2dPlan plan;
    ASSERT_EQ(plan.initialize(26, 22), 1);
    waitForFftMeasurements();
    const std::string saved = readAll(path);
    EXPECT_EQ(saved.rfind("(fftw-3", 0), 0u) << saved.substr(0, 40);
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"wisdom"}) << "no temporary file left";

    fftwf_forget_wisdom();
    EXPECT_FALSE(planFromWisdomOnly(26, 22));
    EXPECT_TRUE(loadFftWisdom());
    EXPECT_TRUE(planFromWisdomOnly(26, 22)) << "the size is not measured again";

    // Damaged: cut in the middle, or not wisdom at all.  Nothing is taken
    // from it, what is known stays known, and planning goes on.
    for (const std::string &damaged : {saved.substr(0, saved.size() / 2), std::string("garbage (((")}) {
        writeAll(path, damaged);
        EXPECT_FALSE(setFftWisdomFile(path));
        EXPECT_TRUE(planFromWisdomOnly(26, 22));
    }
    Fft2dPlan other;
    ASSERT_EQ(other.initialize(18, 34), 1);
    std::vector<COMPLEX> data = randomComplex(18 * 34, 3);
    const std::vector<COMPLEX> input = data;
    ASSERT_EQ(other.transform(data.data(), 18, 34, -1), 1);
    ASSERT_EQ(other.transform(data.data(), 18, 34, 1), 1);
    EXPECT_LT(maxDifference(data, input), 1e-5);
    waitForFftMeasurements();
    const std::string rewritten = readAll(path);
    EXPECT_EQ(rewritten.rfind("(fftw-3", 0), 0u);
    fftwf_forget_wisdom();
    EXPECT_TRUE(loadFftWisdom());
    EXPECT_TRUE(planFromWisdomOnly(26, 22));
    EXPECT_TRUE(planFromWisdomOnly(18, 34));

    // A folder that cannot be written: nothing saved, planning still works.
    EXPECT_FALSE(setFftWisdomFile(dir + "/missing/wisdom"));
    EXPECT_FALSE(saveFftWisdom());
    Fft2dPlan third;
    EXPECT_EQ(third.initialize(14, 38), 1);
    waitForFftMeasurements();

    std::remove(path.c_str());
    ::rmdir(dir.c_str());
}

// A size without wisdom transforms at once with an estimated plan, while
// the measured one is made in the background; transforms on other threads
// keep giving the right values across the swap, and the measurement goes
// into the wisdom.
TEST(Fft2dPlan, FreshSizeRunsAtOnceAndSwitchesToTheMeasuredPlan)
{
    // A size no other test uses, large enough that measuring it takes far
    // longer than the calls below.
    const int w = 120, h = 88;
    Fft2dPlan plan;
    ASSERT_EQ(plan.initialize(w, h), 1);
    EXPECT_FALSE(plan.isMeasured());
    EXPECT_GT(pendingFftMeasurements(), 0);

    const std::vector<COMPLEX> input = randomComplex(w * h, 11);
    const std::vector<std::complex<double>> expected = separableForwardDft2d(input, w, h);
    auto forwardError = [&](Fft2dPlan &p) {
        std::vector<COMPLEX> data = input;
        EXPECT_EQ(p.transform(data.data(), w, h, -1), 1);
        double worst = 0;
        for (size_t i = 0; i < data.size(); ++i)
            worst = std::max(worst, std::abs(std::complex<double>(data[i].re, data[i].im) - expected[i]));
        return worst;
    };
    EXPECT_LT(forwardError(plan), 1e-3);

    std::vector<std::thread> others;
    std::vector<double> worst(3, 0.0);
    std::vector<int> rounds(3, 0);
    for (int t = 0; t < 3; ++t)
        others.emplace_back([&, t] {
            Fft2dPlan own;
            const std::vector<COMPLEX> start = randomComplex(w * h, unsigned(20 + t));
            // Until well after the swap, and at least a few rounds.
            for (int after = 0; after < 5 || rounds[size_t(t)] < 5;) {
                if (plan.isMeasured() || pendingFftMeasurements() == 0)
                    ++after;
                std::vector<COMPLEX> data = start;
                own.transform(data.data(), w, h, -1);
                own.transform(data.data(), w, h, 1);
                worst[size_t(t)] = std::max(worst[size_t(t)], maxDifference(data, start));
                ++rounds[size_t(t)];
            }
        });
    waitForFftMeasurements();
    for (std::thread &t : others)
        t.join();
    for (int t = 0; t < 3; ++t)
        EXPECT_LT(worst[size_t(t)], 1e-5) << "thread " << t << ", " << rounds[size_t(t)] << " round trips";

    EXPECT_TRUE(plan.isMeasured());
    EXPECT_EQ(pendingFftMeasurements(), 0);
    EXPECT_LT(forwardError(plan), 1e-3);
    EXPECT_TRUE(planFromWisdomOnly(w, h));
    Fft2dPlan later;
    ASSERT_EQ(later.initialize(w, h), 1);
    EXPECT_TRUE(later.isMeasured());
}

// For a test's length, the measuring program behind a wrapper in a folder
// of its own, named once the measurements under way have ended: the
// wrapper runs the shell lines before (by default it starts the program
// late, so that each measurement surely lasts while a test makes its
// plans), then the program. At the end the program named before is named
// again, once every measurement has ended, and the folder goes.
class WrappedMeasuringProgram
{
public:
    explicit WrappedMeasuringProgram(const std::string &before = "sleep 0.3")
    {
        program = fftMeasuringProgram();
        waitForFftMeasurements();
        char pattern[] = "/tmp/fftmeasureXXXXXX";
        if (program.empty() || ::mkdtemp(pattern) == nullptr)
            return;
        dir = pattern;
        const std::string wrapper = dir + "/measure";
        writeAll(wrapper, "#!/bin/sh\n" + before + "\nexec '" + program + "' \"$@\"\n");
        if (::chmod(wrapper.c_str(), 0755) == 0)
            setFftMeasuringProgram(wrapper);
        else
            dir.clear();
    }
    ~WrappedMeasuringProgram()
    {
        waitForFftMeasurements();
        setFftMeasuringProgram(program);
        if (dir.empty())
            return;
        for (const std::string &name : filesIn(dir))
            std::remove((dir + "/" + name).c_str());
        ::rmdir(dir.c_str());
    }
    WrappedMeasuringProgram(const WrappedMeasuringProgram &) = delete;
    WrappedMeasuringProgram &operator=(const WrappedMeasuringProgram &) = delete;
    bool ok() const { return !dir.empty(); }
    // The program it wraps, and the wrapper's folder.
    std::string program;
    std::string dir;
};

// The measurement runs in the measuring program's process: while a size is
// being measured, a size with no plan yet is planned at once, and a small
// size queued after a large one is measured before it. A measuring program
// that fails leaves the measurement to this process.
TEST(Fft2dPlan, PlanNeededNowDoesNotWaitForAMeasurement)
{
    // The program behind a wrapper that starts it late, so that each
    // measurement surely lasts while the plans below are made.
    const WrappedMeasuringProgram slowed;
    ASSERT_TRUE(slowed.ok());

    // Sizes no other test uses.
    Fft2dPlan first, second;
    ASSERT_EQ(first.initialize(330, 270), 1);
    ASSERT_EQ(second.initialize(270, 330), 1);
    while (pendingFftMeasurements() < 4)
        std::this_thread::yield();
    const int before = pendingFftMeasurements();
    Fft2dPlan now;
    ASSERT_EQ(now.initialize(70, 54), 1);
    EXPECT_EQ(pendingFftMeasurements(), before + 2) << "the new size waited for a measurement to end";
    std::vector<COMPLEX> data = randomComplex(70 * 54, 5);
    const std::vector<COMPLEX> input = data;
    ASSERT_EQ(now.transform(data.data(), 70, 54, -1), 1);
    ASSERT_EQ(now.transform(data.data(), 70, 54, 1), 1);
    EXPECT_LT(maxDifference(data, input), 1e-5);
    while (!now.isMeasured() && !second.isMeasured())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(now.isMeasured());
    EXPECT_FALSE(second.isMeasured()) << "the small size was measured after the large one queued before it";
    waitForFftMeasurements();
    EXPECT_TRUE(first.isMeasured());
    EXPECT_TRUE(second.isMeasured());
    EXPECT_TRUE(planFromWisdomOnly(70, 54));

    setFftMeasuringProgram("/bin/false");
    Fft2dPlan fallback;
    ASSERT_EQ(fallback.initialize(46, 58), 1);
    waitForFftMeasurements();
    setFftMeasuringProgram(slowed.program);
    EXPECT_TRUE(fallback.isMeasured());
    EXPECT_TRUE(planFromWisdomOnly(46, 58));
}

// The plans a command asks for first are measured first: the transforms a
// frame's object ran go ahead of a smaller size asked for after it (the
// smallest-first order of the queue holds among the others).
TEST(Fft2dPlan, PlansACommandNeedsFirstAreMeasuredBeforeSmallerOnesQueuedLater)
{
    const WrappedMeasuringProgram slowed;
    ASSERT_TRUE(slowed.ok());

    // Sizes no other test uses: the frame's, in use, and a smaller one
    // asked for meanwhile (as a region's plans are while a search runs),
    // all queued before any starts (measurements paused meanwhile).
    Fft2dPlan frame, region;
    {
        const FftMeasurementPause pause;
        ASSERT_EQ(frame.initialize(96, 84), 1);
        ASSERT_EQ(region.initialize(44, 38), 1);
        std::vector<COMPLEX> data = randomComplex(96 * 84, 7);
        ASSERT_EQ(frame.transform(data.data(), 96, 84, -1), 1);
        ASSERT_EQ(frame.transform(data.data(), 96, 84, 1), 1);
        frame.measureFirst();
    }
    while (!frame.isMeasured() && !region.isMeasured() && pendingFftMeasurements() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(frame.isMeasured());
    EXPECT_FALSE(region.isMeasured()) << "the size asked for later went ahead of the one in use";
    waitForFftMeasurements();
    EXPECT_TRUE(region.isMeasured());
}

// While measurements are paused (as while a command runs), none starts but
// those of the frame search's plans a caller waits for; a wait told to stop
// ends at once; waiting for every measurement still has them all made.
TEST(Fft2dPlan, PausedMeasurementsStartOnlyForThePlansAwaited)
{
    const WrappedMeasuringProgram slowed;
    ASSERT_TRUE(slowed.ok());
    {
        const FftMeasurementPause pause;
        // sizes no other test uses
        Fft2dPlan other, frame, late;
        ASSERT_EQ(other.initialize(62, 46), 1);
        ASSERT_EQ(frame.initializeReal(76, 60), 1);
        EXPECT_EQ(pendingFftMeasurements(), 5);
        EXPECT_TRUE(awaitFramePlans(76, 60, 60.0, [] { return true; }));
        EXPECT_TRUE(frame.isSearchMeasured());
        EXPECT_FALSE(frame.isRealMeasured()) << "the in-place inverse, not awaited, was measured while paused";
        EXPECT_FALSE(other.isMeasured()) << "a plan not awaited was measured while paused";
        EXPECT_EQ(pendingFftMeasurements(), 3);

        ASSERT_EQ(late.initializeReal(92, 36), 1);
        int asked = 0;
        EXPECT_FALSE(awaitFramePlans(92, 36, 60.0, [&asked] { return ++asked > 1 ? false : true; }));
        EXPECT_LE(asked, 2);

        waitForFftMeasurements();
        EXPECT_EQ(pendingFftMeasurements(), 0);
        EXPECT_TRUE(other.isMeasured());
        EXPECT_TRUE(frame.isRealMeasured());
        EXPECT_TRUE(late.isRealMeasured());
    }
}

// Two measurements run at once where the machine has the cores: the frame
// size's forward and inverse transforms, queued as a series opens, are then
// both ready by the time its first search starts. Each run of the measuring
// program waits (within 5 s) for a second to start and says how many it saw.
TEST(Fft2dPlan, TwoMeasurementsRunAtOnce)
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    ASSERT_EQ(::sched_getaffinity(0, sizeof cores, &cores), 0);
    if (CPU_COUNT(&cores) < 4)
        GTEST_SKIP() << "one measurement at a time on fewer than 4 cores";
    const WrappedMeasuringProgram counting(
        "d=$(dirname \"$0\")\n"
        ": > \"$d/started.$$\"\n"
        "i=0\n"
        "while [ \"$(ls \"$d\" | grep -c '^started')\" -lt 2 ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done\n"
        "ls \"$d\" | grep -c '^started' > \"$d/seen.$$\"");
    ASSERT_TRUE(counting.ok());
    Fft2dPlan plan;  // a size no other test uses
    ASSERT_EQ(plan.initialize(86, 66), 1);
    waitForFftMeasurements();
    EXPECT_TRUE(plan.isMeasured());
    int seen = 0;
    for (const std::string &name : filesIn(counting.dir)) {
        if (name.rfind("seen.", 0) != 0)
            continue;
        ++seen;
        EXPECT_GE(std::atoi(readAll(counting.dir + "/" + name).c_str()), 2) << "a measurement ran alone";
    }
    EXPECT_EQ(seen, 2);
}

// A size FFTW already has wisdom for is planned from it at once, measured.
TEST(Fft2dPlan, SizeWithWisdomIsMeasuredAtOnce)
{
    const int w = 36, h = 50;
    waitForFftMeasurements();
    fftwf_complex *buffer = fftwf_alloc_complex(size_t(w) * size_t(h));
    for (int sign : {FFTW_FORWARD, FFTW_BACKWARD})
        fftwf_destroy_plan(fftwf_plan_dft_2d(h, w, buffer, buffer, sign, FFTW_MEASURE));
    fftwf_free(buffer);
    Fft2dPlan plan;
    ASSERT_EQ(plan.initialize(w, h), 1);
    EXPECT_TRUE(plan.isMeasured());
    EXPECT_EQ(pendingFftMeasurements(), 0);
}

// The real-input transforms: the half spectrum is the first w/2 + 1 columns
// of the complex transform of the image (to rounding), the inverse gives the
// image back, and buffers without FFTW's alignment give the aligned results
// bit for bit.
TEST(Fft2dPlan, RealInputTransformsAreTheHalfOfTheComplexOnes)
{
    struct Case { int w, h; };
    const Case cases[] = {{16, 8}, {15, 6}, {30, 7}, {64, 48}};
    Fft2dPlan plan;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const int half = c.w / 2 + 1;
        ASSERT_EQ(Fft2dPlan::halfSpectrumCount(c.w, c.h), size_t(half * c.h));
        const std::vector<COMPLEX> image = randomComplex(c.w * c.h, unsigned(c.w + 100 * c.h), true);
        std::vector<float> real(image.size());
        for (size_t i = 0; i < image.size(); ++i)
            real[i] = image[i].re;
        std::vector<COMPLEX> full = image;
        ASSERT_EQ(plan.transform(full.data(), c.w, c.h, -1), 1);
        std::vector<COMPLEX> spectrum(size_t(half * c.h));
        ASSERT_EQ(plan.forwardReal(real.data(), spectrum.data(), c.w, c.h), 1);
        double worst = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < half; ++x) {
                const COMPLEX a = spectrum[size_t(y * half + x)], b = full[size_t(y * c.w + x)];
                worst = std::max(worst, double(std::max(std::fabs(a.re - b.re), std::fabs(a.im - b.im))));
            }
        EXPECT_LT(worst, 1e-4);
        for (size_t i = 0; i < real.size(); ++i)
            ASSERT_EQ(real[i], image[i].re) << "the input is left as it was";

        // the unaligned buffers: one float or one element past an aligned one
        std::vector<float> realStorage(real.size() + 1);
        std::copy(real.begin(), real.end(), realStorage.begin() + 1);
        std::vector<COMPLEX> spectrumStorage(spectrum.size() + 1);
        ASSERT_EQ(plan.forwardReal(realStorage.data() + 1, spectrumStorage.data() + 1, c.w, c.h), 1);
        for (size_t i = 0; i < spectrum.size(); ++i) {
            ASSERT_EQ(spectrumStorage[i + 1].re, spectrum[i].re) << i;
            ASSERT_EQ(spectrumStorage[i + 1].im, spectrum[i].im) << i;
        }

        std::vector<float> back(real.size());
        std::vector<COMPLEX> used = spectrum;
        ASSERT_EQ(plan.inverseReal(used.data(), back.data(), c.w, c.h), 1);
        std::vector<float> backStorage(real.size() + 1);
        ASSERT_EQ(plan.inverseReal(spectrumStorage.data() + 1, backStorage.data() + 1, c.w, c.h), 1);
        for (size_t i = 0; i < real.size(); ++i) {
            EXPECT_NEAR(back[i], real[i], 2e-6) << i;
            ASSERT_EQ(backStorage[i + 1], back[i]) << i;
        }
        EXPECT_EQ(backStorage[0], 0.0f) << "nothing written before the buffer";

        // in place: the same image in the spectrum's own buffer, its rows
        // padded; aligned and not
        const size_t stride = Fft2dPlan::paddedRealStride(c.w);
        ASSERT_EQ(stride, size_t(2 * half));
        std::vector<COMPLEX> inPlace = spectrum;
        ASSERT_EQ(plan.inverseRealInPlace(inPlace.data(), c.w, c.h), 1);
        std::vector<COMPLEX> inPlaceStorage(spectrum.size() + 1);
        std::copy(spectrum.begin(), spectrum.end(), inPlaceStorage.begin() + 1);
        ASSERT_EQ(plan.inverseRealInPlace(inPlaceStorage.data() + 1, c.w, c.h), 1);
        const float *rows = reinterpret_cast<const float *>(inPlace.data());
        const float *rowsUnaligned = reinterpret_cast<const float *>(inPlaceStorage.data() + 1);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const size_t i = size_t(y) * stride + size_t(x);
                EXPECT_NEAR(rows[i], real[size_t(y * c.w + x)], 2e-6) << x << ", " << y;
                ASSERT_EQ(rowsUnaligned[i], rows[i]) << x << ", " << y;
            }
        EXPECT_EQ(inPlaceStorage[0].re, 0.0f) << "nothing written before the buffer";
        EXPECT_EQ(inPlaceStorage[0].im, 0.0f);
    }
    EXPECT_EQ(plan.forwardReal(nullptr, nullptr, 8, 8), 0);
    EXPECT_EQ(plan.inverseRealInPlace(nullptr, 8, 8), 0);
    std::vector<float> image(64);
    std::vector<COMPLEX> spectrum(40);
    EXPECT_EQ(plan.forwardReal(image.data(), spectrum.data(), 0, 8), 0);
}

// Planning a series' sizes ahead: the plans are there at once, and measured
// in the background, so a plan of the size made later is a measured one.
TEST(Fft2dPlan, PreparedSizesAreMeasuredInTheBackground)
{
    const int w = 104, h = 76;  // a size no other test uses
    ASSERT_TRUE(prepareFftPlans(w, h, true));
    waitForFftMeasurements();
    Fft2dPlan plan;
    EXPECT_EQ(plan.initializeReal(w, h), 1);
    EXPECT_TRUE(plan.isRealMeasured());
    EXPECT_EQ(plan.initialize(w, h), 1);
    EXPECT_TRUE(plan.isMeasured());
    EXPECT_TRUE(plan.isRealMeasured()) << "one object holds the real and the complex plans";
    EXPECT_FALSE(prepareFftPlans(0, 5));
}

TEST(Fft2dPlan, AlternatingSizesAndObjectsStayCorrect)
{
    Fft2dPlan a, b;
    for (int round = 0; round < 3; ++round) {
        for (int size : {16, 20}) {
            const std::vector<COMPLEX> input = randomComplex(size * size, unsigned(size + round));
            std::vector<COMPLEX> data = input;
            ASSERT_EQ(a.transform(data.data(), size, size, -1), 1);
            ASSERT_EQ(b.transform(data.data(), size, size, 1), 1);
            EXPECT_LT(maxDifference(data, input), 2e-6);
        }
    }
}

TEST(ShiftCenter, SwapsQuadrantsOnEvenSizes)
{
    // 4 x 2: element (x, y) lands at ((x + 2) mod 4, (y + 1) mod 2).
    std::vector<float> data(8);
    for (int i = 0; i < 8; ++i)
        data[size_t(i)] = float(i);
    const std::vector<float> original = data;
    ASSERT_EQ(ShiftCenter(data.data(), 4, 2), 1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(data[size_t(((y + 1) % 2) * 4 + (x + 2) % 4)], original[size_t(y * 4 + x)]);
    EXPECT_EQ(data[1 * 4 + 2], 0.0f); // (0, 0) went to (2, 1)
    ShiftCenter(data.data(), 4, 2);
    EXPECT_EQ(data, original);

    const int w = 6, h = 4;
    std::vector<COMPLEX> c(static_cast<size_t>(w * h));
    for (int i = 0; i < w * h; ++i)
        c[size_t(i)] = {float(i), float(-i)};
    const std::vector<COMPLEX> before = c;
    ASSERT_EQ(ShiftCenter(c.data(), w, h), 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const COMPLEX &moved = c[size_t(((y + h / 2) % h) * w + (x + w / 2) % w)];
            EXPECT_EQ(moved.re, before[size_t(y * w + x)].re);
            EXPECT_EQ(moved.im, before[size_t(y * w + x)].im);
        }
}

TEST(ShiftCenter, ThrowsOnOddSizesWithoutTouchingData)
{
    const std::wstring expected = L"ShiftCenter: Width and Height should both be even!";
    std::vector<float> f(12, 3.0f);
    f[0] = 1.0f;
    EXPECT_EQ(thrownText([&] { ShiftCenter(f.data(), 3, 4); }), expected);
    EXPECT_EQ(f[0], 1.0f);
    std::vector<COMPLEX> c(12, COMPLEX{2.0f, 1.0f});
    c[0] = {5.0f, 6.0f};
    EXPECT_EQ(thrownText([&] { ShiftCenter(c.data(), 4, 3); }), expected);
    EXPECT_EQ(c[0].re, 5.0f);
}

TEST(GaussianKernel, ValuesOnAnEightByEightImage)
{
    CImgObj<float> k;
    makeGaussianKernel(k, 8, 8, 1.0f);
    ASSERT_EQ(k.width(), 8);
    ASSERT_EQ(k.height(), 8);
    const float *g = k.data();
    const double a = 1.0 / (2.0 * M_PI);
    EXPECT_NEAR(g[0], a, 1e-7);
    EXPECT_NEAR(g[1], a * std::exp(-0.5), 1e-7);
    EXPECT_NEAR(g[7], a * std::exp(-0.5), 1e-7);
    EXPECT_NEAR(g[7 * 8], a * std::exp(-0.5), 1e-7);
    EXPECT_NEAR(g[4 * 8 + 4], a * std::exp(-16.0), 1e-12);
    EXPECT_GT(g[4 * 8 + 4], 0.0f);
}

// Offsets beyond 2047 are needed by frames wider than 4094 pixels; the
// values there follow the same formula.
TEST(GaussianKernel, CoversHalfWidthsBeyondTwoThousand)
{
    const int w = 4100, h = 2;
    const float sigma = 1500.0f;
    CImgObj<float> k;
    makeGaussianKernel(k, w, h, sigma);
    ASSERT_EQ(k.width(), w);
    const double s = 0.5 / double(sigma * sigma);
    const double a = s / M_PI;
    for (int x : {0, 2047, 2048, 2049, 2050, 2051}) {
        const int kx = std::min(x, w - x);
        EXPECT_FLOAT_EQ(k.data()[x], float(a * std::exp(-double(kx) * kx * s))) << x;
    }
    EXPECT_EQ(k.data()[2049], k.data()[w - 2049]);
}

TEST(GaussianKernel, OddSizesAreSymmetricAndSumToOne)
{
    CImgObj<float> k;
    makeGaussianKernel(k, 25, 15, 1.5f);
    const float *g = k.data();
    double sum = 0;
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 25; ++x) {
            sum += g[y * 25 + x];
            EXPECT_EQ(g[y * 25 + x], g[((15 - y) % 15) * 25 + (25 - x) % 25]) << x << "," << y;
        }
    EXPECT_NEAR(sum, 1.0, 1e-4);
}

TEST(AnnulusMask, MarksTheRingAboutTheCentre)
{
    struct Case { int w, h; double rMin, rMax; };
    const Case cases[] = {{8, 8, 0, 0}, {8, 8, 3, 2}, {8, 8, -1, 2}, {9, 6, 1.5, 3}, {16, 16, 2, 5.5}};
    for (const Case &c : cases) {
        std::vector<unsigned char> mask(size_t(c.w * c.h), 7);
        ASSERT_EQ(makeAnnulusMask(mask.data(), c.w, c.h, c.rMin, c.rMax), 1);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const int d2 = (x - c.w / 2) * (x - c.w / 2) + (y - c.h / 2) * (y - c.h / 2);
                const bool inside = c.rMin * c.rMin <= d2 && d2 <= c.rMax * c.rMax;
                EXPECT_EQ(mask[size_t(y * c.w + x)], inside ? 1 : 0) << x << "," << y;
            }
    }
    std::vector<unsigned char> mask(64);
    makeAnnulusMask(mask.data(), 8, 8, 0, 0);
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 1);
    EXPECT_EQ(mask[4 * 8 + 4], 1);
    // Inner radius -1 keeps every frequency within the outer radius except
    // the zero frequency itself.
    makeAnnulusMask(mask.data(), 8, 8, -1, 2);
    EXPECT_EQ(mask[4 * 8 + 4], 0);
    EXPECT_EQ(mask[4 * 8 + 5], 1);
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 12);
    makeAnnulusMask(mask.data(), 8, 8, 3, 2);
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 0);
    EXPECT_EQ(makeAnnulusMask(nullptr, 8, 8, 0, 1), 0);
}

namespace {

} // namespace

// An integer shift by (dx, dy) equals the circular shift of the image: the
// content moves by +dx, +dy.
TEST(FourierShift, IntegerShiftEqualsCircularShift)
{
    const int w = 16, h = 12;
    const std::vector<float> img = randomTexture(w, h, 3, 100.0f);
    Fft2dPlan plan;
    struct Case { int dx, dy; bool centred; };
    for (const Case &c : {Case{3, 0, false}, Case{-2, 5, false}, Case{1, -1, true}, Case{0, 0, true}}) {
        std::vector<COMPLEX> spec = toComplex(img);
        ASSERT_EQ(plan.transform(spec.data(), w, h, -1), 1);
        if (c.centred)
            ShiftCenter(spec.data(), w, h);
        ASSERT_EQ(fourierShift(spec.data(), w, h, c.dx, c.dy, c.centred), 1);
        if (c.centred)
            ShiftCenter(spec.data(), w, h);
        ASSERT_EQ(plan.transform(spec.data(), w, h, 1), 1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int tx = ((x + c.dx) % w + w) % w, ty = ((y + c.dy) % h + h) % h;
                EXPECT_NEAR(spec[size_t(ty * w + tx)].re, img[size_t(y * w + x)], 2e-4)
                    << c.dx << "," << c.dy << " at " << x << "," << y;
            }
    }
}

TEST(FourierShift, ZeroShiftOnlyMirrorsTheLowerRows)
{
    const int w = 8, h = 8;
    std::vector<COMPLEX> spec = randomComplex(w * h, 11);
    const std::vector<COMPLEX> before = spec;
    ASSERT_EQ(fourierShift(spec.data(), w, h, 0.0, 0.0, true), 1);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const COMPLEX &v = spec[size_t(j * w + i)];
            if (j > h / 2 && i > 0) {
                const COMPLEX &m = before[size_t((h - j) * w + (w - i))];
                EXPECT_EQ(v.re, m.re);
                EXPECT_EQ(v.im, -m.im);
            } else {
                EXPECT_EQ(v.re, before[size_t(j * w + i)].re);
                EXPECT_EQ(v.im, before[size_t(j * w + i)].im);
            }
        }
    EXPECT_EQ(fourierShift(nullptr, w, h, 1, 1, true), 0);
}

TEST(FourierShift, HalfPixelShiftsCancel)
{
    const int w = 32, h = 32;
    const std::vector<float> img = randomTexture(w, h, 5, 100.0f);
    std::vector<COMPLEX> spec = toComplex(img);
    Fft2dPlan plan;
    plan.transform(spec.data(), w, h, -1);
    fourierShift(spec.data(), w, h, 0.5, -1.25, false);
    fourierShift(spec.data(), w, h, -0.5, 1.25, false);
    plan.transform(spec.data(), w, h, 1);
    double worst = 0;
    for (int i = 0; i < w * h; ++i)
        worst = std::max(worst, std::fabs(double(spec[size_t(i)].re) - img[size_t(i)]));
    EXPECT_LT(worst, 1e-3);
}

TEST(Fft2dPlanThreads, LargeFramesSpreadOnlyWhenAskedAndTransformAsOneThreadDoes)
{
    Fft2dPlan single, spread;
    spread.setSpreadLargeTransforms(true);
    EXPECT_FALSE(single.spreadsLargeTransforms());
    EXPECT_EQ(single.threadsFor(4096, 4096), 1);
    EXPECT_EQ(spread.threadsFor(2048, 2047), 1);
    EXPECT_EQ(spread.threadsFor(1024, 1024), 1);
    const int cores = std::max(1, int(std::thread::hardware_concurrency()));
    EXPECT_EQ(spread.threadsFor(2048, 2048), cores);
    EXPECT_EQ(spread.threadsFor(4096, 2048), cores);

    // a 2048 x 2048 frame forward and back on both plans
    const int w = 2048, h = 2048;
    std::vector<COMPLEX> a(size_t(w) * h), b;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(0.0f, 1000.0f);
    for (COMPLEX &c : a)
        c = COMPLEX{value(random), 0.0f};
    b = a;
    const std::vector<COMPLEX> original = a;
    ASSERT_EQ(single.transform(a.data(), w, h, -1), 1);
    ASSERT_EQ(spread.transform(b.data(), w, h, -1), 1);
    double worst = 0, largest = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        worst = std::max(worst, double(std::hypot(a[k].re - b[k].re, a[k].im - b[k].im)));
        largest = std::max(largest, double(std::hypot(a[k].re, a[k].im)));
    }
    EXPECT_LT(worst, 1e-5 * largest);
    ASSERT_EQ(spread.transform(b.data(), w, h, 1), 1);
    double back = 0;
    for (size_t k = 0; k < b.size(); ++k)
        back = std::max(back, double(std::fabs(b[k].re - original[k].re)));
    EXPECT_LT(back, 0.05);

    // switching it off drops the threaded plan
    spread.setSpreadLargeTransforms(false);
    EXPECT_EQ(spread.width(), 0);
    EXPECT_EQ(spread.threadsFor(2048, 2048), 1);
}
