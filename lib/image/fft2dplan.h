// 2D FFT plan over FFTW single precision, and the Fourier-space helpers that
// work on its spectra: quadrant swap, periodic Gaussian kernel, annulus mask
// and the sub-pixel Fourier shift.
//
// Spectra conventions (shared with CDF2 and the correlator):
//  - buffers are row-major w x h arrays of COMPLEX, x fastest;
//  - forward: F(k,l) = sum f(x,y) exp(-2 pi i (k x / w + l y / h)), unscaled;
//  - inverse: exp(+2 pi i ...) and divided by w*h, so forward then inverse
//    returns the input;
//  - natural order: zero frequency at element (0, 0); centred order (after
//    ShiftCenter): zero frequency at (w/2, h/2).
#pragma once

#include "image/imgobj.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct FftPlanSlot;

// FFTW's wisdom (what it learnt measuring plans) kept in a file, so that a
// size is measured once per machine rather than once per run.
// setFftWisdomFile() names the file and loads it; from then on the wisdom is
// saved there, whole or not at all, whenever a new plan has been made.  An
// empty path stops saving.  A missing, damaged or foreign file is ignored.
// Naming it removes the temporaries that saves killed half-way left beside
// it (its name, ".part" and the number of a process that no longer runs
// this program).
// The functions return whether the file was read or written.
bool setFftWisdomFile(const std::string &path);
std::string fftWisdomFile();
bool loadFftWisdom();
bool saveFftWisdom();

// A size FFTW has no wisdom for is first planned with FFTW_ESTIMATE, at
// once, and measured (FFTW_MEASURE) on a background thread; the measured
// plan then serves every later transform of the size, and the wisdom is
// saved.  Both plans give the same transform to rounding.
// waitForFftMeasurements() returns once no measurement is queued or
// running; pendingFftMeasurements() says how many are.
void waitForFftMeasurements();
int pendingFftMeasurements();

// The measurement runs in a process of its own, so that a plan another
// command needs at once never waits for it: the measuring program
// (tesrap-fftmeasure, found beside the running program unless named here;
// an empty path measures in this process). runFftMeasuringProgram is that
// program's whole work: for the arguments width, height, kind and threads
// it reads FFTW's wisdom from its standard input, measures the plan and
// writes the wisdom it then has to its standard output; 0 on success.
void setFftMeasuringProgram(const std::string &path);
std::string fftMeasuringProgram();
int runFftMeasuringProgram(int argc, char **argv);

// A measuring program gets timeLimit seconds (by default
// kFftMeasurementTimeLimitSeconds) and kFftMeasurementOutputLimit bytes of
// output: past either it is killed with the processes it started, and the
// size keeps its estimated plan.  It dies with this program too, and never
// holds up the program's end.  The notice, when set, hears of each kind of
// trouble once a run, on the measuring thread.
constexpr double kFftMeasurementTimeLimitSeconds = 60.0;
constexpr std::size_t kFftMeasurementOutputLimit = std::size_t(16) << 20;
void setFftMeasurementTimeLimit(double seconds);
double fftMeasurementTimeLimit();
enum class FftMeasurementTrouble { TimedOut, TooMuchOutput };
using FftMeasurementNotice = std::function<void(FftMeasurementTrouble, int width, int height)>;
void setFftMeasurementNotice(FftMeasurementNotice notice);

// While an FftPlanHold lives, every size keeps the plans it transforms
// with: a measured plan that arrives meanwhile is taken once the last hold
// has ended.  A command holds one from its start to its end, so that its
// results never depend on when a measurement finished.
class FftPlanHold
{
public:
    FftPlanHold();
    ~FftPlanHold();
    FftPlanHold(const FftPlanHold &) = delete;
    FftPlanHold &operator=(const FftPlanHold &) = delete;
};

// While an FftMeasurementPause lives, no measurement starts but those
// awaitFramePlans waits for (one under way goes on): a command keeps the
// cores for itself, and it could not take a plan measured meanwhile anyway.
// waitForFftMeasurements() still has every measurement made.
class FftMeasurementPause
{
public:
    FftMeasurementPause();
    ~FftMeasurementPause();
    FftMeasurementPause(const FftMeasurementPause &) = delete;
    FftMeasurementPause &operator=(const FftMeasurementPause &) = delete;
};

// Waits, within seconds and while keepWaiting() (called every 10 ms at
// most) returns true, for the measurements of the plans a search of w x h
// frames runs (the real-input forward transform and the inverse into a
// second buffer) where they are queued or under way: they go ahead of the
// others and start even while measurements are paused. A measurement that
// would not end within the time (a plan of a megapixel takes about 0.35 s)
// is not waited for. Whether both are then measured. A plan measured while
// plans are held (FftPlanHold) is only taken once the hold ends, so a
// command calls it before it holds them.
bool awaitFramePlans(int w, int h, double seconds, const std::function<bool()> &keepWaiting);

// Plans the transforms of w x h in the background: the real-input plans
// (and the complex ones when complexToo is set) are made now from the
// wisdom or estimated, and queued for measurement, so that the first
// command that transforms the size finds its measured plans. Returns at
// once; false when the size cannot be planned.
bool prepareFftPlans(int w, int h, bool complexToo = false);

// A reusable in-place 2D transform for one image size. The FFTW plans behind
// it are made once per size (from the wisdom, or estimated at once and
// measured in the background, see above) and kept for the life of the
// program, so every Fft2dPlan object of a size, and every later re-plan to a
// size seen before, reuses them without planning again.
class Fft2dPlan
{
public:
    Fft2dPlan();
    ~Fft2dPlan();
    Fft2dPlan(const Fft2dPlan &) = delete;
    Fft2dPlan &operator=(const Fft2dPlan &) = delete;

    // 2 when a plan for w x h is already held; otherwise makes one and
    // returns 1, or 0 on failure (sizes below 1, a size too large for a
    // 32-bit element count, no memory, no plan), leaving no plan held.
    int initialize(int w, int h);

    // In-place transform of the w x h buffer: direction -1 is the unscaled
    // forward transform, any other value the inverse divided by w*h. Makes a
    // plan first when w x h differs from the held one. A buffer without
    // FFTW's alignment is transformed in an aligned copy held by this
    // object. 1 on success, 0 on failure (null buffer, no plan or no memory
    // for the copy), the buffer then left untouched.
    int transform(COMPLEX *data, int w, int h, int direction);

    // Transforms of kThreadedTransformPixels and more use FFTW's threads,
    // one per core, when set (off by default): for a plan whose caller does
    // not already spread its frames over the cores. Drops the held plan.
    static constexpr int64_t kThreadedTransformPixels = int64_t(2048) * 2048;
    void setSpreadLargeTransforms(bool spread);
    bool spreadsLargeTransforms() const { return spreadLargeTransforms; }
    // The threads a w x h transform of this plan uses.
    int threadsFor(int w, int h) const;

    // Real-input transforms of w x h real images, whose spectra are the
    // half spectrum: the (w/2 + 1) x h elements of columns 0 .. w/2 of the
    // complex transform of the image (the other columns are their conjugate
    // mirrors), row-major with w/2 + 1 elements a row.
    // forwardReal: the unscaled forward transform of in (left unchanged)
    // into out. inverseReal: the inverse divided by w*h of the half
    // spectrum in, which it overwrites, into out (not divided when scaled
    // is false: a caller that multiplies the spectrum by a kernel anyway
    // folds 1/(w*h) into it and saves a pass over the image). Both make
    // the size's real plans first when it differs from the held one;
    // buffers without FFTW's alignment go through aligned copies held by
    // this object.
    // 1 on success, 0 on failure (null buffer, no plan, no memory).
    int forwardReal(const float *in, COMPLEX *out, int w, int h);
    int inverseReal(COMPLEX *in, float *out, int w, int h, bool scaled = true);
    // inverseReal in place of the half spectrum: the w x h image is left in
    // data's own buffer, its rows paddedRealStride(w) floats apart (the one
    // or two values beyond each row's w are padding). No frame-sized buffer
    // is needed besides the spectrum.
    int inverseRealInPlace(COMPLEX *data, int w, int h, bool scaled = true);
    static size_t paddedRealStride(int w) { return 2 * size_t(w / 2 + 1); }
    // As initialize() for the real plans of w x h (forward, and inverse out
    // of place and in place).
    int initializeReal(int w, int h);
    // Whether the held real plans are measured ones.
    bool isRealMeasured() const;
    // Whether those a frame search runs are (the forward transform and the
    // inverse into a second buffer, see awaitFramePlans).
    bool isSearchMeasured() const;
    // Whether the inverse in place of w x h is measured, the size's real
    // plans made first when another size's are held.
    bool isInPlaceMeasured(int w, int h);
    static size_t halfSpectrumCount(int w, int h) { return size_t(w / 2 + 1) * size_t(h); }
    // Gives back the aligned copies (they are kept for the next transform).
    void releaseStaging();

    int width() const { return planWidth; }
    int height() const { return planHeight; }
    // Whether the transforms of the held size now run with measured plans
    // (from the wisdom or the background measurement); false without a plan.
    bool isMeasured() const;
    // The plans this object has transformed with that are still to be
    // measured go ahead of every other waiting measurement (in the order of
    // the calls): for a command that transforms every frame with them, so
    // that it soon runs on measured plans. Nothing when they are measured.
    void measureFirst();

private:
    void release();
    // Whether the real plans of w x h are held, made first when another
    // size's are.
    bool holdsRealPlans(int w, int h);

    bool spreadLargeTransforms = false;
    int planWidth = 0;
    int planHeight = 0;
    // The program-wide store's entries for the size; they outlive every
    // object and hold the plan each transform loads.
    FftPlanSlot *forwardSlot = nullptr;
    FftPlanSlot *inverseSlot = nullptr;
    // The slots this object has transformed with, for measureFirst.
    FftPlanSlot *used[5] = {};
    int realWidth = 0;
    int realHeight = 0;
    FftPlanSlot *realForwardSlot = nullptr;
    FftPlanSlot *realInverseSlot = nullptr;
    FftPlanSlot *realInPlaceSlot = nullptr;
    // Aligned copies for buffers that are not aligned.
    void *staging = nullptr;
    size_t stagingBytes = 0;
    void *realStaging = nullptr;
    size_t realStagingBytes = 0;
    void *halfStaging = nullptr;
    size_t halfStagingBytes = 0;
};

// Swaps the quadrants so that element (x, y) lands at
// ((x + w/2) mod w, (y + h/2) mod h): converts between natural and centred
// order. Throws the wide string
// "ShiftCenter: Width and Height should both be even!" for an odd size,
// before touching the data. Returns 1 (0 for a null buffer).
int ShiftCenter(float *data, int w, int h);
int ShiftCenter(COMPLEX *data, int w, int h);

// The Gaussian of makeGaussianKernel for sigma: amplitude * exp(-k^2 s)
// along each axis, k the wrap-around distance from pixel 0.
struct PeriodicGaussian
{
    double s = 0;
    double amplitude = 0;
    explicit PeriodicGaussian(float sigma);
};

// Periodic Gaussian centred on pixel (0, 0) with wrap-around distances, laid
// out as natural-order FFT data and normalised as a continuous 2D density,
// amplitude 1/(2 pi sigma^2) (PeriodicGaussian). Resizes out to w x h.
void makeGaussianKernel(CImgObj<float> &out, int w, int h, float sigma);

// Ring mask about the image centre (w/2, h/2): 1 where
// rMin^2 <= dx^2 + dy^2 <= rMax^2, else 0. An inner radius of -1 leaves out
// the centre pixel itself. 0 when mask is null, else 1.
int makeAnnulusMask(unsigned char *mask, int w, int h, double rMin, double rMax);

// Multiplies the spectrum by the phase ramp that moves the image content by
// (+dx, +dy). A spectrum in natural order (centred false) is swapped to
// centred order and back, so its sizes must be even. The lower rows
// h/2+1 .. h-1 are set from their conjugate mirrors, which is exact for the
// spectrum of a real image. 0 when spectrum is null, else 1.
int fourierShift(COMPLEX *spectrum, int w, int h, double dx, double dy, bool centred);
