// The per-frame peak search: filter kernels and their cache, band-pass and
// low-pass, the spot candidates and the intensities of each spot.
#include "frames/peakhunting.h"

#include "frames/detectordefects.h"

#include <gtest/gtest.h>

#include <QPolygonF>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <thread>

namespace {

struct GaussSpot
{
    int x, y;
    double amplitude;
};

// A flat frame of value background with Gaussian spots of sigma 1.3
// centred on whole pixels.
void renderFrame(CImgObj<float> &frame, int w, int h, double background, const std::vector<GaussSpot> &spots)
{
    ASSERT_TRUE(frame.resize(w, h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double v = background;
            for (const GaussSpot &s : spots) {
                const double r2 = double(x - s.x) * (x - s.x) + double(y - s.y) * (y - s.y);
                v += s.amplitude * std::exp(-r2 / (2 * 1.3 * 1.3));
            }
            frame.data()[y * w + x] = float(v);
        }
    }
}

ProcessingParameters defaultParameters()
{
    return ProcessingParameters();  // the window's defaults: 5, 10, threshold 1, 0.5, 15, 3
}

QList<Peak3D> hunt(const CImgObj<float> &frame, const ProcessingParameters &p, const PeakHuntingMask &mask,
                   FilterCache &filters)
{
    EXPECT_TRUE(updateFilterKernels(filters, p.peakRadius, p.backgroundRadius, p.integrationRadius, frame.width(),
                                    frame.height()));
    PeakSearchWork work;
    return huntFramePeaks(frame, 7, p, filters, mask, filters.fftEngine, work);
}

} // namespace

TEST(PeakHuntingCore, GaussianSpotsGivePeaksInRowOrderWithTheirIntensities)
{
    struct Case {
        const char *name;
        std::vector<GaussSpot> spots;
        std::vector<QPoint> expected;  // in row order
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"one", {{64, 50, 400}}, {{64, 50}}},
        {"four, listed out of row order",
         {{100, 90, 500}, {30, 30, 300}, {90, 30, 800}, {40, 95, 250}},
         {{30, 30}, {90, 30}, {100, 90}, {40, 95}}},
        {"same row, left to right", {{90, 60, 400}, {30, 60, 400}}, {{30, 60}, {90, 60}}},
    };
    FilterCache filters;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CImgObj<float> frame;
        renderFrame(frame, 128, 128, 50, c.spots);
        const QList<Peak3D> peaks = hunt(frame, defaultParameters(), PeakHuntingMask(), filters);
        ASSERT_EQ(peaks.size(), int(c.expected.size()));
        for (int i = 0; i < peaks.size(); ++i) {
            EXPECT_EQ(peaks[i].x, c.expected[i].x());
            EXPECT_EQ(peaks[i].y, c.expected[i].y());
            EXPECT_EQ(peaks[i].frame, 7);
            EXPECT_EQ(peaks[i].tilt, 0);
            // the point intensity is the smoothed frame at the spot: close
            // to background + amplitude, a little lower after smoothing
            double amplitude = 0;
            for (const GaussSpot &s : c.spots)
                if (s.x == c.expected[i].x() && s.y == c.expected[i].y())
                    amplitude = s.amplitude;
            EXPECT_GT(peaks[i].intensity, 50 + 0.8 * amplitude);
            EXPECT_LT(peaks[i].intensity, 50 + amplitude + 1);
            // disc of radius 15 minus the ring mean: the spot's integral
            // (the sampled smoothing kernel sums to 1.03)
            const double integral = 2 * M_PI * 1.3 * 1.3 * amplitude;
            EXPECT_NEAR(peaks[i].intensity2D, 1.03 * integral, 0.03 * integral);
        }
    }
}

TEST(PeakHuntingCore, DiscCrossingTheBorderKeepsItsPointIntensityOnly)
{
    CImgObj<float> frame;
    // 15 + 3 reaches past the left border for the spot at x = 12
    renderFrame(frame, 128, 128, 20, {{12, 64, 600}, {64, 64, 600}});
    FilterCache filters;
    const QList<Peak3D> peaks = hunt(frame, defaultParameters(), PeakHuntingMask(), filters);
    ASSERT_EQ(peaks.size(), 2);
    EXPECT_EQ(peaks[0].x, 12);
    EXPECT_EQ(peaks[0].intensity2D, 0);
    EXPECT_GT(peaks[0].intensity, 500);
    EXPECT_GT(peaks[1].intensity2D, 2000);
}

TEST(PeakHuntingCore, SpotsInsideTheMaskAreDropped)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("beamstop.msk"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Text));
        QTextStream(&file) << "1 80 20\n1 120 20\n1 120 60\n1 80 60\n";
    }
    PeakHuntingMask mask;
    ASSERT_EQ(mask.load(path), 1);
    CImgObj<float> frame;
    renderFrame(frame, 128, 128, 50, {{100, 40, 500}, {30, 90, 500}});
    FilterCache filters;
    const QList<Peak3D> peaks = hunt(frame, defaultParameters(), mask, filters);
    ASSERT_EQ(peaks.size(), 1);
    EXPECT_EQ(peaks[0].x, 30);
    EXPECT_EQ(peaks[0].y, 90);
}

TEST(PeakHuntingCore, CandidatesPlateausBordersAndTheMaximaCap)
{
    // 20 x 20 = 400 pixels: at most trunc(400 * 0.01) + 1 = 5 candidates
    struct Case {
        const char *name;
        std::vector<QPoint> peaks;  // value 10 on a floor of 0
        bool plateau;               // a 2 x 1 pair of equal values besides
        int expected;
    };
    const Case cases[] = {
        {"five maxima", {{3, 3}, {8, 3}, {13, 3}, {3, 8}, {8, 8}}, false, 5},
        {"six maxima: none", {{3, 3}, {8, 3}, {13, 3}, {3, 8}, {8, 8}, {13, 8}}, false, 0},
        {"plateau is no spot", {{3, 3}}, true, 1},
        {"border pixels are never spots", {{0, 5}, {19, 7}, {6, 0}, {9, 19}}, false, 0},
        {"below the threshold", {}, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CImgObj<float> b;
        ASSERT_TRUE(b.resize(20, 20));
        b.setZero();
        for (const QPoint &p : c.peaks)
            b.data()[p.y() * 20 + p.x()] = 10;
        if (c.plateau) {
            b.data()[14 * 20 + 10] = 10;
            b.data()[14 * 20 + 11] = 10;
        }
        b.data()[16 * 20 + 16] = 4.9f;  // under the threshold 5
        std::list<double> xs, ys;
        findSpotCandidates(b, 5, PeakHuntingMask(), xs, ys);
        EXPECT_EQ(int(xs.size()), c.expected);
        EXPECT_EQ(xs.size(), ys.size());
    }
}

TEST(PeakHuntingCore, BandPassSetsDeepNegativeValuesToZero)
{
    // An all-ones kernel passes the frame unchanged; values below -100
    // become 0, the others stay.
    const float values[] = {-150.0f, -100.5f, -99.5f, 0.0f, 42.0f, -1e6f};
    CImgObj<float> frame;
    ASSERT_TRUE(frame.resize(6, 4));
    for (int i = 0; i < 24; ++i)
        frame.data()[i] = values[i % 6];
    FilterCache kernels;
    kernels.kernelSize = QSize(6, 4);
    // the half spectrum of a 6 x 4 frame: 4 x 4
    ASSERT_TRUE(kernels.bandPassKernel.resize(4, 4));
    for (int i = 0; i < 16; ++i)
        kernels.bandPassKernel.data()[i] = 1.0f;
    PeakSearchWork work;
    ASSERT_TRUE(frameSpectrum(frame, kernels.fftEngine, work.spectrum));
    ASSERT_TRUE(bandPassSpectrum(work.spectrum, kernels, kernels.fftEngine, work.filtered, work.bandPassed));
    const float expected[] = {0.0f, 0.0f, -99.5f, 0.0f, 42.0f, 0.0f};
    for (int i = 0; i < 24; ++i)
        EXPECT_NEAR(work.bandPassed.data()[i], expected[i % 6], 1e-2) << i;

    // an empty spectrum or a kernel of another size is refused
    CImgObj<COMPLEX> empty;
    EXPECT_FALSE(bandPassSpectrum(empty, kernels, kernels.fftEngine, work.filtered, work.bandPassed));
    ASSERT_TRUE(kernels.bandPassKernel.resize(5, 4));
    EXPECT_FALSE(bandPassSpectrum(work.spectrum, kernels, kernels.fftEngine, work.filtered, work.bandPassed));
    // nor a kernel for frames of another width
    ASSERT_TRUE(kernels.bandPassKernel.resize(4, 4));
    kernels.kernelSize = QSize(8, 4);
    EXPECT_FALSE(bandPassSpectrum(work.spectrum, kernels, kernels.fftEngine, work.filtered, work.bandPassed));
}

TEST(PeakHuntingCore, KernelsAreRebuiltOnlyWhenASigmaOrTheSizeChanges)
{
    FilterCache f;
    ASSERT_TRUE(updateFilterKernels(f, 5, 10, 0.5, 64, 32));
    EXPECT_EQ(f.kernelSize, QSize(64, 32));
    EXPECT_EQ(f.cachedLowPassSigma, 0.5);
    EXPECT_EQ(f.cachedBandPassSigma1, 5);
    EXPECT_EQ(f.cachedBandPassSigma2, 10);
    // the low-pass kernel is the transform of a Gaussian: its sum (about 1
    // for the sampled density of sigma 0.5) at zero frequency, falling off
    // towards the highest frequency; on the half spectrum, 33 x 32
    ASSERT_EQ(f.lowPassKernel.width(), 33);
    ASSERT_EQ(f.lowPassKernel.height(), 32);
    EXPECT_NEAR(f.lowPassKernel.data()[0], 1.03, 0.01);
    EXPECT_LT(f.lowPassKernel.data()[16 * 33 + 32], f.lowPassKernel.data()[0]);

    // Changing a value in the cache shows whether a kernel was rebuilt.
    auto mark = [&f] {
        f.lowPassKernel.data()[1] = -7.0f;
        f.bandPassKernel.data()[1] = -7.0f;
    };
    struct Step {
        const char *name;
        double peak, background, smoothing;
        int w, h;
        bool lowRebuilt, bandRebuilt;
    };
    const Step steps[] = {
        {"same values", 5, 10, 0.5, 64, 32, false, false},
        {"smoothing sigma", 5, 10, 0.7, 64, 32, true, false},
        {"peak radius", 4, 10, 0.7, 64, 32, false, true},
        {"background radius", 4, 12, 0.7, 64, 32, false, true},
        {"frame size", 4, 12, 0.7, 32, 64, true, true},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        mark();
        ASSERT_TRUE(updateFilterKernels(f, s.peak, s.background, s.smoothing, s.w, s.h));
        EXPECT_EQ(f.lowPassKernel.data()[1] != -7.0f, s.lowRebuilt);
        EXPECT_EQ(f.bandPassKernel.data()[1] != -7.0f, s.bandRebuilt);
        EXPECT_EQ(f.kernelSize, QSize(s.w, s.h));
    }
    EXPECT_FALSE(updateFilterKernels(f, 5, 10, 0.5, 0, 32));
}

TEST(PeakHuntingCore, KernelsCoverFramesWiderThan4096)
{
    // A point at column 4700 of a 5000-wide frame, smoothed with sigma 2:
    // the result is the Gaussian about that column, symmetric, with the
    // same sum, the same as near column 100.
    const int w = 5000, h = 24;
    FilterCache f;
    ASSERT_TRUE(updateFilterKernels(f, 2, 4, 2, w, h));
    for (int column : {100, 4700}) {
        SCOPED_TRACE(column);
        CImgObj<float> frame;
        ASSERT_TRUE(frame.resize(w, h));
        frame.setZero();
        frame.data()[12 * w + column] = 1000.0f;
        PeakSearchWork work;
        ASSERT_TRUE(frameSpectrum(frame, f.fftEngine, work.spectrum));
        ASSERT_TRUE(filterSpectrum(work.spectrum, f.lowPassKernel, w, f.fftEngine, work.filtered, work.smoothed));
        const float *row = work.smoothed.data() + 12 * w;
        double sum = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                sum += work.smoothed.data()[y * w + x];
        EXPECT_NEAR(sum, 1000.0, 0.5);
        for (int d = 1; d <= 6; ++d)
            EXPECT_NEAR(row[column - d], row[column + d], 1e-3) << d;
        EXPECT_GT(row[column], row[column + 1]);
        EXPECT_GT(row[column + 3], 1.0);
        EXPECT_NEAR(row[column + 40], 0.0, 1e-3);
    }
}

TEST(PeakHuntingCore, SmoothedImageFileName)
{
    struct Case {
        const char *path, *expected;
    };
    const Case cases[] = {
        {"/data/run1.frame005.dm3", "/data/Nrun1.frame005.mrc"},
        {"/data/run1.frame006.dm3", "/data/Nrun1.frame006.mrc"},
        {"/data/scan/frame_001.mrc", "/data/scan/Nframe_001.mrc"},
        {"/data/noext", "/data/Nnoext.mrc"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(smoothedImagePath(QString::fromUtf8(c.path)), QString::fromUtf8(c.expected)) << c.path;
}

TEST(PeakHuntingCore, FramesSearchedOnSeveralThreadsGiveTheOneThreadResult)
{
    // Each thread has its own plan and work buffers; the kernels are shared
    // read-only.
    const int frames = 8;
    std::vector<std::unique_ptr<CImgObj<float>>> images;
    for (int f = 0; f < frames; ++f) {
        images.emplace_back(new CImgObj<float>);
        renderFrame(*images.back(), 96, 96, 30 + f,
                    {{20 + f, 20, 300.0 + 10 * f}, {70, 30 + f, 500}, {40, 75, 200.0 + 40 * f}});
    }
    const ProcessingParameters params = defaultParameters();
    FilterCache filters;
    ASSERT_TRUE(updateFilterKernels(filters, params.peakRadius, params.backgroundRadius, params.integrationRadius, 96,
                                    96));
    const PeakHuntingMask mask;
    std::vector<QList<Peak3D>> serial(frames), parallel(frames);
    {
        PeakSearchWork work;
        for (int f = 0; f < frames; ++f)
            serial[f] = huntFramePeaks(*images[f], f, params, filters, mask, filters.fftEngine, work);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            Fft2dPlan plan;
            PeakSearchWork work;
            for (int f = t; f < frames; f += 4)
                parallel[f] = huntFramePeaks(*images[f], f, params, filters, mask, plan, work);
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int f = 0; f < frames; ++f) {
        ASSERT_EQ(parallel[f].size(), 3) << f;
        ASSERT_EQ(parallel[f].size(), serial[f].size()) << f;
        for (int i = 0; i < serial[f].size(); ++i) {
            EXPECT_EQ(parallel[f][i].x, serial[f][i].x);
            EXPECT_EQ(parallel[f][i].y, serial[f][i].y);
            EXPECT_EQ(parallel[f][i].intensity, serial[f][i].intensity);
            EXPECT_EQ(parallel[f][i].intensity2D, serial[f][i].intensity2D);
        }
    }
}

namespace {

// A frame of w x h: a sloping background with noise and spots of sigma 1.1
// to 1.8 at sub-pixel positions, of amplitudes over two decades.
void renderNoisyFrame(CImgObj<float> &frame, int w, int h, unsigned seed)
{
    ASSERT_TRUE(frame.resize(w, h));
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 3.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            frame.data()[y * w + x] = float(40.0 + 0.05 * x + 0.08 * y + noise(random));
    for (int s = 0; s < 40; ++s) {
        const double cx = 8 + unit(random) * (w - 16), cy = 8 + unit(random) * (h - 16);
        const double sigma = 1.1 + 0.7 * unit(random), amplitude = 30.0 * std::pow(100.0, unit(random));
        for (int y = std::max(0, int(cy) - 8); y < std::min(h, int(cy) + 9); ++y)
            for (int x = std::max(0, int(cx) - 8); x < std::min(w, int(cx) + 9); ++x) {
                const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                frame.data()[y * w + x] += float(amplitude * std::exp(-r2 / (2 * sigma * sigma)));
            }
    }
}

// The search through the complex transforms of the whole spectrum: the
// frame as a complex image, each kernel the real part of the complex
// transform of its Gaussians, products transformed back and their real
// parts taken.
QList<Peak3D> huntThroughComplexTransforms(const CImgObj<float> &frame, const ProcessingParameters &p)
{
    const int w = frame.width(), h = frame.height();
    const std::size_t n = std::size_t(w) * std::size_t(h);
    Fft2dPlan fft;
    auto forward = [&](const CImgObj<float> &image, std::vector<COMPLEX> &out) {
        out.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = COMPLEX{image.data()[i], 0.0f};
        EXPECT_EQ(fft.transform(out.data(), w, h, -1), 1);
    };
    auto kernel = [&](double sigma, double subtracted, std::vector<float> &out) {
        CImgObj<float> g, b;
        makeGaussianKernel(g, w, h, float(sigma));
        if (subtracted > 0) {
            makeGaussianKernel(b, w, h, float(subtracted));
            for (std::size_t i = 0; i < n; ++i)
                g.data()[i] -= b.data()[i];
        }
        std::vector<COMPLEX> spectrum;
        forward(g, spectrum);
        out.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = spectrum[i].re;
    };
    auto filtered = [&](const std::vector<COMPLEX> &spectrum, const std::vector<float> &k, CImgObj<float> &out) {
        std::vector<COMPLEX> c(n);
        for (std::size_t i = 0; i < n; ++i)
            c[i] = COMPLEX{spectrum[i].re * k[i], spectrum[i].im * k[i]};
        EXPECT_EQ(fft.transform(c.data(), w, h, 1), 1);
        EXPECT_TRUE(out.resize(w, h));
        for (std::size_t i = 0; i < n; ++i)
            out.data()[i] = c[i].re;
    };
    std::vector<COMPLEX> spectrum;
    forward(frame, spectrum);
    // The band pass sees the frame's periodic component: the frame less the
    // smooth image s whose periodic Laplacian is the border image v of the
    // steps across the wrap-around (and 0 inside), S = V / Laplacian.
    CImgObj<float> border;
    EXPECT_TRUE(border.resize(w, h));
    std::fill(border.data(), border.data() + n, 0.0f);
    auto f = [&](int x, int y) { return frame.data()[std::size_t(y) * std::size_t(w) + std::size_t(x)]; };
    auto v = [&](int x, int y) -> float & { return border.data()[std::size_t(y) * std::size_t(w) + std::size_t(x)]; };
    for (int x = 0; x < w; ++x) {
        v(x, 0) += f(x, h - 1) - f(x, 0);
        v(x, h - 1) += f(x, 0) - f(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        v(0, y) += f(w - 1, y) - f(0, y);
        v(w - 1, y) += f(0, y) - f(w - 1, y);
    }
    std::vector<COMPLEX> periodic;
    forward(border, periodic);
    for (int r = 0; r < h; ++r)
        for (int q = 0; q < w; ++q) {
            const std::size_t i = std::size_t(r) * std::size_t(w) + std::size_t(q);
            const double laplacian = 2 * std::cos(2 * M_PI * q / w) + 2 * std::cos(2 * M_PI * r / h) - 4;
            const double re = i == 0 ? 0.0 : periodic[i].re / laplacian, im = i == 0 ? 0.0 : periodic[i].im / laplacian;
            periodic[i] = COMPLEX{float(spectrum[i].re - re), float(spectrum[i].im - im)};
        }
    std::vector<float> lowPass, bandPass;
    kernel(p.integrationRadius, 0, lowPass);
    kernel(p.peakRadius, p.backgroundRadius, bandPass);
    CImgObj<float> smoothed, bandPassed;
    filtered(spectrum, lowPass, smoothed);
    filtered(periodic, bandPass, bandPassed);
    for (std::size_t i = 0; i < n; ++i)
        if (bandPassed.data()[i] < bandPassFloor)
            bandPassed.data()[i] = 0.0f;
    std::list<double> xs, ys;
    findSpotCandidates(bandPassed, p.peakThreshold, PeakHuntingMask(), xs, ys);
    LocalNoiseMap localNoise;
    std::vector<float> samples;
    if (localNoise.measure(bandPassed, samples))
        keepLocallySignificant(bandPassed, localNoise, p.peakThreshold, p.frameNoise, xs, ys);
    std::vector<RefIntPara> integration;
    return measureSpots(smoothed, xs, ys, p, 7, integration);
}

} // namespace

// The search on the half spectrum of the real-input transforms finds what
// the complex transforms of the whole spectrum find, to float rounding:
// the same peaks and intensities within 1e-4 relative, on frames of even,
// odd and mixed sizes with a background, noise and spots at sub-pixel
// positions.
TEST(PeakHuntingCore, RealInputTransformsGiveTheComplexTransformsResult)
{
    struct Case {
        int w, h;
        unsigned seed;
    };
    const Case cases[] = {{256, 256, 1}, {320, 200, 2}, {251, 187, 3}};
    ProcessingParameters params = defaultParameters();
    params.peakThreshold = 5;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        CImgObj<float> frame;
        renderNoisyFrame(frame, c.w, c.h, c.seed);
        FilterCache filters;
        const QList<Peak3D> got = hunt(frame, params, PeakHuntingMask(), filters);
        const QList<Peak3D> expected = huntThroughComplexTransforms(frame, params);
        ASSERT_GT(expected.size(), 15);
        ASSERT_EQ(got.size(), expected.size());
        for (int i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].x, expected[i].x, 0.01) << i;
            EXPECT_NEAR(got[i].y, expected[i].y, 0.01) << i;
            EXPECT_NEAR(got[i].intensity, expected[i].intensity, 1e-4 * std::fabs(expected[i].intensity)) << i;
            // the 2D intensity is the difference of the disc's sum and the
            // ring's mean times its area: within 1e-4 of it, and the sums'
            // own float rounding (1e-6 of the disc's sum) besides
            const double discSum = M_PI * 15 * 15 * std::fabs(expected[i].intensity);
            EXPECT_NEAR(got[i].intensity2D, expected[i].intensity2D,
                        1e-4 * std::fabs(expected[i].intensity2D) + 1e-6 * discSum)
                << i;
        }
    }
}

namespace {

// The search with the low pass of the whole frame through the transforms
// (what the window's smoothed image shows), on the hunt's candidates.
QList<Peak3D> huntWithWholeFrameLowPass(const CImgObj<float> &frame, const ProcessingParameters &p)
{
    FilterCache f;
    EXPECT_TRUE(updateFilterKernels(f, p.peakRadius, p.backgroundRadius, p.integrationRadius, frame.width(),
                                    frame.height()));
    PeakSearchWork work;
    EXPECT_EQ(findFrameCandidates(frame, p, f, PeakHuntingMask(), f.fftEngine, work), &frame);
    EXPECT_TRUE(frameSpectrum(frame, f.fftEngine, work.spectrum));
    EXPECT_TRUE(filterSpectrum(work.spectrum, f.lowPassKernel, frame.width(), f.fftEngine, work.filtered,
                               work.smoothed));
    return measureSpots(work.smoothed, work.xs, work.ys, p, 7, work.integration);
}

} // namespace

// The hunt takes the low pass only about its spots, by direct sums, or
// through the transforms when the Gaussian is too wide: either way the
// intensities are those of the whole frame's low pass to float rounding,
// for spots near the edges (whose sums wrap round the frame as the
// transforms' do), spots whose boxes cover the frame, odd sizes and wide
// Gaussians; and a search repeated with the same buffers gives the same.
TEST(PeakHuntingCore, LowPassAboutTheSpotsGivesTheWholeFramesIntensities)
{
    struct Case {
        const char *name;
        int w, h;
        double sigma, radius, ring;
    };
    const Case cases[] = {
        {"default sigma, boxes", 256, 256, 0.5, 15, 3},
        {"odd sizes", 251, 187, 0.5, 15, 3},
        {"boxes covering the frame", 128, 128, 0.5, 20, 6},
        {"wider Gaussian", 256, 256, 3, 15, 3},
        {"Gaussian too wide to cut", 96, 96, 8, 10, 2},
        {"disc only", 200, 160, 1.2, 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProcessingParameters params = defaultParameters();
        params.peakThreshold = 5;
        params.integrationRadius = c.sigma;
        params.integration2DRadius = c.radius;
        params.integration2DBackground = c.ring;
        CImgObj<float> frame;
        renderNoisyFrame(frame, c.w, c.h, 11);
        // and two spots a few pixels from the edges, whose sums wrap round
        for (const QPoint &spot : {QPoint(4, c.h / 2), QPoint(c.w / 3, c.h - 5)})
            for (int y = spot.y() - 3; y <= spot.y() + 3; ++y)
                for (int x = spot.x() - 3; x <= spot.x() + 3; ++x) {
                    const double r2 = double(x - spot.x()) * (x - spot.x()) + double(y - spot.y()) * (y - spot.y());
                    frame.data()[std::size_t(y) * std::size_t(c.w) + std::size_t(x)] += float(900 * std::exp(-r2 / 2.0));
                }
        FilterCache filters;
        ASSERT_TRUE(updateFilterKernels(filters, params.peakRadius, params.backgroundRadius, params.integrationRadius,
                                        c.w, c.h));
        PeakSearchWork work;
        // (the plans as they are, measured or not, for both searches)
        const FftPlanHold plans;
        const QList<Peak3D> got = huntFramePeaks(frame, 7, params, filters, PeakHuntingMask(), filters.fftEngine, work);
        const QList<Peak3D> again =
            huntFramePeaks(frame, 7, params, filters, PeakHuntingMask(), filters.fftEngine, work);
        const QList<Peak3D> expected = huntWithWholeFrameLowPass(frame, params);
        EXPECT_TRUE(work.smoothed.isEmpty() && work.filtered.isEmpty())
            << "the search holds a buffer beside the spectrum and the band pass";
        // (the band pass in place of the spectrum once that inverse is measured)
        EXPECT_EQ(work.bandPassed.isEmpty(), filters.fftEngine.isInPlaceMeasured(c.w, c.h));
        ASSERT_GT(expected.size(), 8);
        ASSERT_EQ(got.size(), expected.size());
        ASSERT_EQ(again.size(), got.size());
        bool nearEdge = false;
        for (int i = 0; i < got.size(); ++i) {
            nearEdge = nearEdge || got[i].x < 12 || got[i].y < 12 || got[i].x > c.w - 13 || got[i].y > c.h - 13;
            EXPECT_EQ(got[i].x, expected[i].x) << i;
            EXPECT_EQ(got[i].y, expected[i].y) << i;
            EXPECT_NEAR(got[i].intensity, expected[i].intensity, 1e-4 * std::fabs(expected[i].intensity)) << i;
            const double discSum = M_PI * c.radius * c.radius * std::fabs(expected[i].intensity);
            EXPECT_NEAR(got[i].intensity2D, expected[i].intensity2D,
                        1e-4 * std::fabs(expected[i].intensity2D) + 1e-6 * discSum)
                << i;
            EXPECT_EQ(again[i].intensity, got[i].intensity) << i;
            EXPECT_EQ(again[i].intensity2D, got[i].intensity2D) << i;
        }
        EXPECT_TRUE(nearEdge);
    }
}

// Without a positive threshold the band-pass floor decides which pixels
// are candidates: the hunt applies it as the window's live test does.
TEST(PeakHuntingCore, HuntAppliesTheBandPassFloorWithoutAPositiveThreshold)
{
    CImgObj<float> frame;
    renderNoisyFrame(frame, 128, 128, 5);
    // a deep, rough pit: its band pass has maxima far below the floor,
    // which the floor flattens away
    std::mt19937 random(9);
    std::normal_distribution<double> rough(0.0, 3000.0);
    for (int y = 44; y < 84; ++y)
        for (int x = 44; x < 84; ++x)
            frame.data()[y * 128 + x] = float(-40000.0 + rough(random));
    for (double threshold : {0.0, -1e9}) {
        SCOPED_TRACE(threshold);
        ProcessingParameters params = defaultParameters();
        params.peakThreshold = threshold;
        FilterCache filters;
        const QList<Peak3D> got = hunt(frame, params, PeakHuntingMask(), filters);
        const QList<Peak3D> expected = huntWithWholeFrameLowPass(frame, params);
        ASSERT_GT(expected.size(), 0);
        ASSERT_EQ(got.size(), expected.size());
        for (int i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].x, expected[i].x) << i;
            EXPECT_EQ(got[i].y, expected[i].y) << i;
        }
    }
}

// The kernels are the real parts of the half-spectrum transforms of their
// periodic Gaussians (the band pass: the narrow one less the wide one), on
// even, odd and small frames, with Gaussians wider than the frame too, and
// on a frame large enough for its kernels' rows to be shared out among
// threads; the band pass over the Laplacian is the band pass divided by it.
TEST(PeakHuntingCore, KernelsAreTheTransformsOfTheirGaussians)
{
    struct Case {
        int w, h;
        double peak, background, integration;
    };
    const Case cases[] = {{64, 32, 5, 10, 0.5}, {33, 20, 2, 4, 1},      {24, 16, 8, 30, 6},
                          {5, 7, 0.7, 1.5, 0.3}, {521, 260, 2, 4, 1.5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        FilterCache f;
        ASSERT_TRUE(updateFilterKernels(f, c.peak, c.background, c.integration, c.w, c.h));
        auto transformed = [&](double sigma, double subtracted) {
            CImgObj<float> g, b;
            makeGaussianKernel(g, c.w, c.h, float(sigma));
            if (subtracted > 0) {
                makeGaussianKernel(b, c.w, c.h, float(subtracted));
                for (int i = 0; i < c.w * c.h; ++i)
                    g.data()[i] -= b.data()[i];
            }
            CImgObj<COMPLEX> spectrum;
            EXPECT_TRUE(frameSpectrum(g, f.fftEngine, spectrum));
            return spectrum;
        };
        const struct {
            const CImgObj<float> &kernel;
            CImgObj<COMPLEX> expected;
        } kernels[] = {{f.lowPassKernel, transformed(c.integration, 0)},
                       {f.bandPassKernel, transformed(c.peak, c.background)}};
        for (const auto &k : kernels) {
            ASSERT_EQ(k.kernel.width(), c.w / 2 + 1);
            ASSERT_EQ(k.kernel.height(), c.h);
            float largest = 0;
            for (int i = 0; i < k.kernel.width() * c.h; ++i)
                largest = std::max(largest, std::fabs(k.expected.data()[i].re));
            ASSERT_GT(largest, 0.0f);
            for (int i = 0; i < k.kernel.width() * c.h; ++i)
                ASSERT_NEAR(k.kernel.data()[i], k.expected.data()[i].re, 1e-5 * largest) << i;
        }
        const int half = c.w / 2 + 1;
        ASSERT_EQ(f.bandPassOverLaplacian.width(), half);
        ASSERT_EQ(f.bandPassOverLaplacian.height(), c.h);
        for (int r = 0; r < c.h; ++r)
            for (int q = 0; q < half; ++q) {
                const std::size_t i = std::size_t(r) * std::size_t(half) + std::size_t(q);
                const double laplacian = 2 * std::cos(2 * M_PI * q / c.w) + 2 * std::cos(2 * M_PI * r / c.h) - 4;
                const double expected = q == 0 && r == 0 ? 0.0 : f.bandPassKernel.data()[i] / laplacian;
                ASSERT_NEAR(f.bandPassOverLaplacian.data()[i], expected, 1e-6 * std::fabs(expected) + 1e-30)
                    << q << ", " << r;
            }
    }
}

// The transform sees the frame as periodic: a background that differs
// between opposite borders is a step at the wrap-around, whose band pass is
// a ridge of false spots a few pixels inside the border. The band pass of
// the frame's periodic component has none, and keeps the spots close to
// the border.
TEST(PeakHuntingCore, BackgroundStepsAcrossTheWrapAroundMakeNoSpots)
{
    struct Case {
        const char *name;
        double perColumn, perRow;  // background slope, counts per pixel
    };
    const Case cases[] = {{"rising to the right", 1.5, 0}, {"rising downwards", 0, 2}, {"both", -1.2, 1.0}};
    // (none facing another across the wrap-around, where the periodic
    // filter's lobes would reach it)
    const std::vector<QPoint> spots = {{5, 60}, {122, 90}, {64, 4}, {30, 123}, {64, 64}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CImgObj<float> frame;
        renderFrame(frame, 128, 128, 0, {});
        std::mt19937 random(3);
        std::normal_distribution<double> noise(0.0, 2.0);
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
                frame.data()[y * 128 + x] = float(200 + c.perColumn * x + c.perRow * y + noise(random));
        for (const QPoint &s : spots)
            for (int y = s.y() - 5; y <= s.y() + 5; ++y)
                for (int x = s.x() - 5; x <= s.x() + 5; ++x)
                    if (x >= 0 && y >= 0 && x < 128 && y < 128)
                        frame.data()[y * 128 + x] +=
                            float(300 * std::exp(-(double(x - s.x()) * (x - s.x()) + double(y - s.y()) * (y - s.y())) /
                                                 (2 * 1.3 * 1.3)));
        ProcessingParameters params = defaultParameters();
        params.peakThreshold = 3;
        FilterCache filters;
        const QList<Peak3D> peaks = hunt(frame, params, PeakHuntingMask(), filters);
        std::set<std::pair<int, int>> found, expected;
        for (const Peak3D &p : peaks)
            found.insert({int(p.x), int(p.y)});
        for (const QPoint &s : spots)
            expected.insert({s.x(), s.y()});
        EXPECT_EQ(found, expected);
        // the plain band pass of the same frame has spots on its ridge
        PeakSearchWork work;
        ASSERT_TRUE(frameSpectrum(frame, filters.fftEngine, work.spectrum));
        ASSERT_TRUE(bandPassSpectrum(work.spectrum, filters, filters.fftEngine, work.filtered, work.bandPassed));
        findSpotCandidates(work.bandPassed, params.peakThreshold, PeakHuntingMask(), work.xs, work.ys);
        EXPECT_GT(work.xs.size(), spots.size());
    }
}

// The hunt's workers repair a frame's detector defects in the frame itself
// and put its pixels back afterwards: the peaks are those of the search on
// a repaired copy, bit for bit, and the frame comes back as it was.
TEST(PeakHuntingCore, SearchRepairedInTheFrameGivesTheCopysPeaksAndGivesTheFrameBack)
{
    const int w = 128, h = 112;
    CImgObj<float> original;
    renderFrame(original, w, h, 40,
                {{30, 30, 400}, {64, 20, 300}, {90, 70, 500}, {20, 90, 250}, {100, 40, 350}, {47, 55, 600}});
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 2.0f);
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
        original.data()[i] += noise(random);
    struct Case
    {
        const char *name;
        std::vector<int> rows, columns;
        std::vector<std::int32_t> hot, dead, saturated;
        int width = w, height = h;
    };
    const std::vector<Case> cases = {
        {"pixels beside and on spots", {}, {}, {30 * w + 31, 5 * w + 5, 0}, {70 * w + 90}, {w * h - 1}},
        {"a band of rows and a border row, a column through a spot", {0, 54, 55, 56}, {47}, {}, {}, {}},
        {"lines and pixels together", {20, 111}, {0, 63, 64, 127}, {90 * w + 20}, {}, {40 * w + 100}},
        {"defects of another frame size", {10}, {10}, {w + 1}, {}, {}, w + 2, h},
    };
    const ProcessingParameters params = defaultParameters();
    FilterCache filters;
    ASSERT_TRUE(updateFilterKernels(filters, params.peakRadius, params.backgroundRadius, params.integrationRadius, w,
                                    h));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto defects = std::make_shared<DetectorDefects>();
        defects->width = c.width;
        defects->height = c.height;
        defects->rows = c.rows;
        defects->columns = c.columns;
        defects->hot = c.hot;
        defects->dead = c.dead;
        defects->saturated = c.saturated;
        defects->finish();
        PeakHuntingMask mask;
        mask.setDetectorDefects(defects);
        // The defects as a camera shows them: lines and pixels far off.
        CImgObj<float> frame;
        ASSERT_TRUE(frame.resize(w, h));
        std::memcpy(frame.data(), original.data(), sizeof(float) * std::size_t(w) * h);
        if (c.width == w) {
            for (int y : c.rows)
                for (int x = 0; x < w; ++x)
                    frame.data()[y * w + x] = 900.0f + float(x % 3);
            for (int x : c.columns)
                for (int y = 0; y < h; ++y)
                    frame.data()[y * w + x] = -50.0f;
            for (std::int32_t p : c.hot)
                frame.data()[p] = 8000.0f;
            for (std::int32_t p : c.dead)
                frame.data()[p] = 0.0f;
            for (std::int32_t p : c.saturated)
                frame.data()[p] = 65535.0f;
        }
        CImgObj<float> asRead;
        ASSERT_TRUE(asRead.resize(w, h));
        std::memcpy(asRead.data(), frame.data(), sizeof(float) * std::size_t(w) * h);

        PeakSearchWork copyWork, inPlaceWork;
        const QList<Peak3D> copied = huntFramePeaks(frame, 3, params, filters, mask, filters.fftEngine, copyWork);
        // (the same work buffers twice: what one frame leaves in them does
        // not reach the next)
        for (int pass = 0; pass < 2; ++pass) {
            const QList<Peak3D> inPlace =
                huntFramePeaksInPlace(frame, 3, params, filters, mask, filters.fftEngine, inPlaceWork);
            EXPECT_EQ(std::memcmp(frame.data(), asRead.data(), sizeof(float) * std::size_t(w) * h), 0);
            ASSERT_EQ(inPlace.size(), copied.size());
            EXPECT_GE(inPlace.size(), 4);
            for (int i = 0; i < copied.size(); ++i) {
                EXPECT_EQ(inPlace[i].x, copied[i].x) << i;
                EXPECT_EQ(inPlace[i].y, copied[i].y) << i;
                EXPECT_EQ(std::memcmp(&inPlace[i].intensity, &copied[i].intensity, sizeof copied[i].intensity), 0)
                    << i;
                EXPECT_EQ(std::memcmp(&inPlace[i].intensity2D, &copied[i].intensity2D, sizeof(double)), 0) << i;
                EXPECT_EQ(inPlace[i].frame, 3);
            }
        }
    }
}
