// The noise of the band-passed frames and the direct beam's disc and halo,
// as a series measures them on its sample frames when it opens.
#include "frames/noiseestimate.h"
#include "image/fft2dplan.h"
#include "support/bandpassgain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

namespace {

struct Beam
{
    double x = 128.3, y = 121.6;
    double disc = 0;          // radius of the saturated disc; 0: no beam
    double haloAmplitude = 0; // counts above the background at the centre
    double haloScale = 20;    // e-folding radius of the halo
    bool gaussianHalo = false; // a Gaussian of sigma haloScale instead
};

struct Camera
{
    double background = 40;
    double gain = 1;          // variance = gain x mean; 0: Gaussian noise of sigma
    double sigma = 0;
    float saturation = 4095;
    // Gaussian noise shared with the four neighbours as a hybrid pixel's
    // charge cloud shares it: this fraction to each, sigma per pixel kept
    double share = 0;
};

struct Spot
{
    double x, y, amplitude;
};

// A frame as a counting camera records it: background, halo, spots of
// sigma 1.3, counting noise with the gain (or Gaussian noise), counts
// clipped at the saturation, the beam's disc at the saturation.
void renderFrame(CImgObj<float> &frame, int w, int h, const Camera &camera, const Beam &beam,
                 const std::vector<Spot> &spots, unsigned seed)
{
    ASSERT_TRUE(frame.resize(w, h));
    std::vector<double> means(std::size_t(w) * std::size_t(h), camera.background);
    for (const Spot &s : spots)
        for (int y = std::max(0, int(s.y) - 7); y <= std::min(h - 1, int(s.y) + 8); ++y)
            for (int x = std::max(0, int(s.x) - 7); x <= std::min(w - 1, int(s.x) + 8); ++x)
                means[std::size_t(y) * std::size_t(w) + std::size_t(x)] +=
                    s.amplitude * std::exp(-(std::pow(x - s.x, 2) + std::pow(y - s.y, 2)) / (2 * 1.3 * 1.3));
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<double> shared;
    if (camera.gain <= 0 && camera.share > 0) {
        std::vector<double> white(means.size());
        for (double &v : white)
            v = gauss(random);
        const double keep = 1 - 4 * camera.share, scale = 1 / std::sqrt(keep * keep + 4 * camera.share * camera.share);
        shared.resize(white.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto at = [&](int u, int v) {
                    return white[std::size_t((v + h) % h) * std::size_t(w) + std::size_t((u + w) % w)];
                };
                shared[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                    scale * (keep * at(x, y) + camera.share * (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)));
            }
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double r = std::hypot(x - beam.x, y - beam.y);
            double mean = means[std::size_t(y) * std::size_t(w) + std::size_t(x)];
            if (beam.haloAmplitude > 0)
                mean += beam.haloAmplitude * (beam.gaussianHalo ? std::exp(-r * r / (2 * beam.haloScale * beam.haloScale))
                                                                : std::exp(-r / beam.haloScale));
            double v = mean;
            if (camera.gain > 0) {
                std::poisson_distribution<int> counts(mean / camera.gain);
                v = camera.gain * counts(random);
            } else {
                v += camera.sigma * (shared.empty() ? gauss(random) : shared[std::size_t(y) * std::size_t(w) + std::size_t(x)]);
            }
            if (beam.disc > 0 && r <= beam.disc)
                v = camera.saturation;
            frame.data()[std::size_t(y) * std::size_t(w) + std::size_t(x)] = float(std::min<double>(v, camera.saturation));
        }
}

std::vector<Spot> someSpots(int count, int w, int h, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> px(20, w - 20), py(20, h - 20), amplitude(200, 3000);
    std::vector<Spot> spots;
    for (int i = 0; i < count; ++i)
        spots.push_back({px(random), py(random), amplitude(random)});
    return spots;
}

struct Series
{
    std::vector<std::unique_ptr<CImgObj<float>>> frames;
    std::vector<const CImgObj<float> *> pointers() const
    {
        std::vector<const CImgObj<float> *> p;
        for (const auto &f : frames)
            p.push_back(f.get());
        return p;
    }
};

Series renderSeries(int count, int w, int h, const Camera &camera, const Beam &beam, int spots,
                    const std::vector<QPointF> &beamMoves = {})
{
    Series s;
    for (int i = 0; i < count; ++i) {
        Beam b = beam;
        if (std::size_t(i) < beamMoves.size()) {
            b.x += beamMoves[std::size_t(i)].x();
            b.y += beamMoves[std::size_t(i)].y();
        }
        s.frames.emplace_back(new CImgObj<float>);
        renderFrame(*s.frames.back(), w, h, camera, b, someSpots(spots, w, h, 100 + unsigned(i)), 7 + unsigned(i));
    }
    return s;
}

} // namespace

TEST(NoiseEstimate, SampleFramesAreSpreadOverTheSeries)
{
    struct Case {
        int n, count;
        QVector<int> expected;
    };
    const Case cases[] = {
        {0, 6, {}}, {1, 6, {0}}, {3, 6, {0, 1, 2}}, {11, 6, {0, 2, 4, 6, 8, 10}}, {100, 6, {0, 20, 40, 59, 79, 99}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(noiseSampleFrames(c.n, c.count), c.expected) << c.n;
}

// The spread measured is the noise's through the band pass, whatever the
// spots, the beam and its halo add: a table of counting cameras (variance
// gain x mean) and of Gaussian noise, with and without a beam.
TEST(NoiseEstimate, SpreadOfTheBandPassedBackgroundIsTheNoiseThroughTheBandPass)
{
    struct Case {
        const char *name;
        Camera camera;
        Beam beam;
        int spots;
        double tolerance = 0.06;
    };
    Beam saturated;
    saturated.disc = 10;
    saturated.haloAmplitude = 300;
    const Case cases[] = {
        {"gain 1, 40 counts", {40, 1, 0, 4095}, {}, 0},
        // (here and below, the halo's own counting noise counts too)
        {"gain 1.8, 40 counts, spots and beam", {40, 1.8, 0, 4095}, saturated, 18, 0.08},
        {"gain 2, 300 counts, spots and beam", {300, 2, 0, 65535}, saturated, 18},
        {"gain 1, 20 counts, many spots", {20, 1, 0, 4095}, {}, 30},
        {"Gaussian sigma 3", {40, 0, 3, 65535}, saturated, 18},
        {"Gaussian sigma 0.5", {40, 0, 0.5, 65535}, {}, 10},
        {"gain 1.5, 50 counts, spots all over", {50, 1.5, 0, 4095}, saturated, 250, 0.1},
    };
    ProcessingParameters params;  // band pass 5 and 10
    const double gain = bandPassGain(params.peakRadius, params.backgroundRadius);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Series s = renderSeries(2, 384, 384, c.camera, c.beam, c.spots);
        FilterCache kernels;
        const FrameNoise noise = measureFrameNoise(s.pointers(), {}, {}, params, kernels);
        ASSERT_TRUE(noise.measured);
        const double pixelSigma =
            c.camera.gain > 0 ? std::sqrt(c.camera.gain * c.camera.background) : c.camera.sigma;
        EXPECT_NEAR(noise.sigma / (pixelSigma * gain), 1.0, c.tolerance) << noise.sigma;
    }
}

// Spots all over the frames, over noise that neighbouring pixels share (a
// hybrid pixel's charge cloud): the band pass passes more of such noise
// than of white noise of the same pixel sigma, and the spread is still
// the noise's. With each frame's neighbour, on which the spots persist
// with other intensities and a few come or go; white noise keeps its
// pixels' noise, which the changes of the spots would widen.
TEST(NoiseEstimate, CrowdedFramesGiveTheNoiseThroughTheBandPass)
{
    const int w = 256, h = 256;
    struct Case {
        const char *name;
        double share;
    };
    const Case cases[] = {{"shared noise", 0.12}, {"white noise", 0}};
    ProcessingParameters params;
    FilterCache kernels;
    ASSERT_TRUE(updateFilterKernels(kernels, params.peakRadius, params.backgroundRadius, params.integrationRadius, w, h));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Camera camera;
        camera.gain = 0;
        camera.sigma = 4;
        camera.share = c.share;
        Series frames, partners;
        std::mt19937 random(11);
        std::uniform_real_distribution<double> change(0.95, 1.05), chance(0, 1);
        for (int i = 0; i < 4; ++i) {
            const std::vector<Spot> spots = someSpots(40, w, h, 300 + unsigned(i));
            std::vector<Spot> next;
            for (Spot s : spots)
                if (chance(random) > 0.05) {
                    s.amplitude *= change(random);
                    next.push_back(s);
                }
            for (const Spot &s : someSpots(2, w, h, 400 + unsigned(i)))
                next.push_back(s);
            frames.frames.emplace_back(new CImgObj<float>);
            renderFrame(*frames.frames.back(), w, h, camera, Beam(), spots, 20 + unsigned(i));
            partners.frames.emplace_back(new CImgObj<float>);
            renderFrame(*partners.frames.back(), w, h, camera, Beam(), next, 40 + unsigned(i));
        }
        const double truth = camera.sigma * bandPassGain(params.peakRadius, params.backgroundRadius, camera.share);
        // (the spots cover the frames: the band pass's background has no
        // clear part)
        Fft2dPlan plan;
        PeakSearchWork work;
        CImgObj<float> band;
        ASSERT_TRUE(frameSpectrum(*frames.frames[0], plan, work.spectrum));
        ASSERT_TRUE(bandPassSpectrum(work.spectrum, kernels, plan, work.filtered, band));
        std::vector<float> scratch;
        bool clear = true;
        backgroundSpread(band, 20, params.backgroundRadius, scratch, &clear);
        EXPECT_FALSE(clear);

        const FrameNoise noise =
            measureFrameNoise(frames.pointers(), partners.pointers(), {}, params, kernels);
        ASSERT_TRUE(noise.measured);
        EXPECT_NEAR(noise.sigma / truth, 1.0, 0.1) << noise.sigma << " against " << truth;
    }
}

TEST(NoiseEstimate, RobustSpreadLeavesTheMarginOutAndCopesWithSmallImages)
{
    // 1.4826 x MAD of a frame whose inner part is normal noise and whose
    // border rows are wild
    CImgObj<float> image;
    ASSERT_TRUE(image.resize(200, 200));
    std::mt19937 random(3);
    std::normal_distribution<float> gauss(0.0f, 2.0f);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            image.data()[y * 200 + x] = (x < 20 || y < 20 || x >= 180 || y >= 180) ? 1000.0f * float((x + y) % 3) : gauss(random);
    std::vector<float> scratch;
    EXPECT_NEAR(robustSpread(image, 20, scratch), 2.0, 0.06);
    EXPECT_LT(robustSpread(image, 0, scratch), 1.8);
    // a margin wider than the image: every pixel
    CImgObj<float> tiny;
    ASSERT_TRUE(tiny.resize(3, 1));
    tiny.data()[0] = 1;
    tiny.data()[1] = 2;
    tiny.data()[2] = 4;
    EXPECT_NEAR(robustSpread(tiny, 5, scratch), 1.4826, 1e-6);
    EXPECT_EQ(robustSpread(CImgObj<float>(), 0, scratch), 0.0);
}

// The robust spread the plain way: each median a selection, each clipping
// pass an erasure and a new copy of what is left.
double plainMedian(std::vector<float> v)
{
    const std::size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(mid), v.end());
    double m = v[mid];
    if (v.size() % 2 == 0)
        m = 0.5 * (m + double(*std::max_element(v.begin(), v.begin() + std::ptrdiff_t(mid))));
    return m;
}

double plainClippedSpread(std::vector<float> v)
{
    const auto spread = [](const std::vector<float> &values, double &m) {
        m = plainMedian(values);
        std::vector<float> deviations;
        for (float x : values)
            deviations.push_back(float(std::fabs(double(x) - m)));
        return 1.4826 * plainMedian(deviations);
    };
    double m = 0;
    double s = spread(v, m);
    for (int pass = 0; pass < 6 && s > 0; ++pass) {
        const std::size_t before = v.size();
        v.erase(std::remove_if(v.begin(), v.end(), [&](float x) { return std::fabs(double(x) - m) > 3.0 * s; }),
                v.end());
        if (v.size() == before)
            break;
        s = spread(v, m) * (1.0 / 0.99685);
    }
    return s;
}

// The spread is read off the sorted pixels; it must be the plain way's to
// the bit, on few pixels and many, odd and even counts, counts with many
// ties (a counting camera's), tails clipped over several passes, signed
// zeros, and pixels that are not finite (which the sort cannot order).
TEST(NoiseEstimate, RobustSpreadIsThePlainWaysToTheBit)
{
    struct Case
    {
        const char *name;
        int width, height;
        std::function<float(std::mt19937 &)> pixel;
    };
    std::normal_distribution<float> gauss(0.0f, 2.0f);
    std::poisson_distribution<int> counts(6.0);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    const std::vector<Case> cases = {
        {"normal, odd count", 101, 103, [&](std::mt19937 &r) { return gauss(r); }},
        {"normal, even count", 100, 100, [&](std::mt19937 &r) { return gauss(r); }},
        {"few pixels, sorted by comparison", 21, 20, [&](std::mt19937 &r) { return gauss(r); }},
        {"counts with ties", 128, 96, [&](std::mt19937 &r) { return float(counts(r)); }},
        {"spots on the background: several passes", 120, 110,
         [&](std::mt19937 &r) { return uniform(r) < 0.08f ? 50.0f * uniform(r) : gauss(r) - 1.0f; }},
        {"signed zeros", 64, 64,
         [&](std::mt19937 &r) { return uniform(r) < 0.5f ? (uniform(r) < 0.5f ? -0.0f : 0.0f) : gauss(r); }},
        {"constant", 50, 50, [](std::mt19937 &) { return 7.0f; }},
        {"one pixel not a number", 100, 100,
         [&](std::mt19937 &r) {
             static int k = 0;
             return ++k == 5000 ? std::numeric_limits<float>::quiet_NaN() : gauss(r);
         }},
        {"one pixel infinite", 41, 40,
         [&](std::mt19937 &r) {
             static int k = 0;
             return ++k == 300 ? std::numeric_limits<float>::infinity() : gauss(r);
         }},
    };
    std::vector<float> scratch;
    for (const Case &c : cases) {
        CImgObj<float> image;
        ASSERT_TRUE(image.resize(c.width, c.height));
        std::mt19937 random(11);
        std::vector<float> pixels;
        for (int i = 0; i < c.width * c.height; ++i)
            pixels.push_back(image.data()[i] = c.pixel(random));
        const double expected = plainClippedSpread(pixels);
        const double spread = robustSpread(image, 0, scratch);
        EXPECT_EQ(std::memcmp(&spread, &expected, sizeof spread), 0)
            << c.name << ": " << spread << " against " << expected;
    }
}

TEST(DirectBeam, CentreOnTheSumIsTheSaturatedDiscsNotAHotPixels)
{
    Beam beam;
    beam.x = 100.3;
    beam.y = 140.7;
    beam.disc = 9;
    beam.haloAmplitude = 200;
    Series s = renderSeries(2, 256, 256, {40, 1.5, 0, 4095}, beam, 20);
    CImgObj<float> sum;
    ASSERT_TRUE(sum.resize(256, 256));
    for (std::size_t i = 0; i < 256u * 256u; ++i)
        sum.data()[i] = s.frames[0]->data()[i] + s.frames[1]->data()[i];
    sum.data()[30 * 256 + 200] = 60000;  // hot on both frames
    const QPointF c = beamCentreOnSum(sum);
    EXPECT_NEAR(c.x(), beam.x, 0.5);
    EXPECT_NEAR(c.y(), beam.y, 0.5);
}

// The beam's radius covers where the band-passed background stands too
// high for the threshold as the peak test scales it with the local noise:
// the noise peaks that the halo's band-passed slope still gives lie inside
// it, beyond it the halo gives no more peaks than the open frame; a frame
// without a beam has none.
TEST(DirectBeam, RadiusHoldsTheHalosNoisePeaksAndFollowsTheThreshold)
{
    ProcessingParameters params;
    const Camera camera{40, 1.8, 0, 4095};
    Beam beam;
    beam.x = 256.3;
    beam.y = 249.6;
    beam.disc = 10;
    beam.haloAmplitude = 250;
    beam.haloScale = 50;
    beam.gaussianHalo = true;
    const Series s = renderSeries(4, 512, 512, camera, beam, 0);
    FilterCache kernels;
    const FrameNoise noise = measureFrameNoise(s.pointers(), {}, {}, params, kernels);
    ASSERT_TRUE(noise.beam.measured);
    EXPECT_NEAR(noise.beam.centres.front().x(), beam.x, 0.5);
    EXPECT_NEAR(noise.beam.centres.front().y(), beam.y, 0.5);
    EXPECT_GE(noise.beam.disc, 9);
    EXPECT_LE(noise.beam.disc, 11);
    const double threshold = noiseThresholdMultiple * noise.sigma;
    const double radius = directBeamRadius(noise.beam, noise.sigma, threshold);
    EXPECT_GT(radius, beam.disc + 5);
    EXPECT_LT(radius, 120);

    DirectBeamExclusion exclusion;
    exclusion.radius = radius;
    exclusion.centre = noise.beam.centres.front();
    int inside = 0, near = 0;
    params.peakThreshold = threshold;
    params.frameNoise = noise.sigma;
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        PeakSearchWork work;
        QList<Peak3D> peaks = huntFramePeaks(*s.frames[i], int(i), params, kernels, PeakHuntingMask(),
                                             kernels.fftEngine, work);
        inside += exclusion.removeFrom(peaks, int(i));
        for (const Peak3D &p : peaks)
            near += std::hypot(p.x - beam.x, p.y - beam.y) < radius + 20;
    }
    EXPECT_GE(inside, 1) << "the halo's band-passed slope meets the threshold";
    EXPECT_LE(near, 1) << "beyond the radius the halo gives no more peaks than the open frame";

    // a higher threshold needs less of the halo left out
    EXPECT_LT(directBeamRadius(noise.beam, noise.sigma, 2 * threshold), radius);

    // no beam: nothing left out
    const Series flat = renderSeries(3, 256, 256, camera, Beam(), 10);
    const FrameNoise none = measureFrameNoise(flat.pointers(), {}, {}, params, kernels);
    ASSERT_TRUE(none.measured);
    EXPECT_EQ(directBeamRadius(none.beam, none.sigma, noiseThresholdMultiple * none.sigma), 0.0);
}

// A saturated beam with a broad bright halo whose noise stands far above
// the open frame's (a real camera's: the background falls some fifty times
// from the beam to the edge): the threshold scaled with that noise leaves
// the halo's noise out by itself, so the radius stays near the disc and
// the low-order spots just outside it are found and kept.
TEST(DirectBeam, LowOrderSpotsBesideASaturatedDiscStay)
{
    ProcessingParameters params;
    const Camera camera{20, 2.0, 0, 4095};
    Beam beam;
    beam.x = 250.4;
    beam.y = 262.7;
    beam.disc = 12;
    beam.haloAmplitude = 1900;
    beam.haloScale = 67;
    // some 15 noise spreads of the halo's counts where they lie, beyond the
    // dip the band pass makes about the disc
    const std::vector<Spot> lowOrder{{beam.x + 40, beam.y + 4, 800}, {beam.x - 34, beam.y - 24, 700},
                                     {beam.x + 6, beam.y - 58, 600}};
    Series s;
    for (unsigned i = 0; i < 4; ++i) {
        s.frames.emplace_back(new CImgObj<float>);
        renderFrame(*s.frames.back(), 512, 512, camera, beam, lowOrder, 40 + i);
    }
    FilterCache kernels;
    const FrameNoise noise = measureFrameNoise(s.pointers(), {}, {}, params, kernels);
    ASSERT_TRUE(noise.beam.measured);
    const double threshold = noiseThresholdMultiple * noise.sigma;
    DirectBeamExclusion exclusion;
    exclusion.radius = directBeamRadius(noise.beam, noise.sigma, threshold);
    exclusion.centre = noise.beam.centres.front();
    EXPECT_GE(exclusion.radius, beam.disc);
    EXPECT_LT(exclusion.radius, 30) << "the spots at 40-58 px lie outside the exclusion";

    params.peakThreshold = threshold;
    params.frameNoise = noise.sigma;
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        SCOPED_TRACE(i);
        PeakSearchWork work;
        QList<Peak3D> peaks = huntFramePeaks(*s.frames[i], int(i), params, kernels, PeakHuntingMask(),
                                             kernels.fftEngine, work);
        exclusion.removeFrom(peaks, int(i));
        for (const Spot &spot : lowOrder)
            EXPECT_TRUE(std::any_of(peaks.begin(), peaks.end(), [&](const Peak3D &p) {
                return std::hypot(p.x - spot.x, p.y - spot.y) < 2;
            })) << spot.x << " " << spot.y;
        EXPECT_LE(peaks.size(), int(lowOrder.size()) + 2) << "the halo gives no noise peaks";
    }
}

// A beam that drifts from frame to frame is measured about each frame's
// own centre as if it stood still; about one centre for all, the drift
// blurs it.
TEST(DirectBeam, DriftingBeamMeasuredAboutEachFramesCentre)
{
    ProcessingParameters params;
    const Camera camera{40, 0, 3, 65535};
    Beam beam;
    beam.disc = 6;
    beam.haloAmplitude = 300;
    beam.haloScale = 15;
    const std::vector<QPointF> moves{{0, 0}, {6, -3}, {12, -6}, {18, -9}};
    const Series s = renderSeries(4, 256, 256, camera, beam, 0, moves);
    const Series still = renderSeries(4, 256, 256, camera, beam, 0);
    std::vector<QPointF> centres;
    for (const QPointF &m : moves)
        centres.push_back(QPointF(beam.x, beam.y) + m);
    FilterCache kernels;
    const FrameNoise own = measureFrameNoise(s.pointers(), {}, centres, params, kernels);
    const FrameNoise reference = measureFrameNoise(still.pointers(), {}, {}, params, kernels);
    const FrameNoise summed = measureFrameNoise(s.pointers(), {}, {}, params, kernels);
    const auto radius = [](const FrameNoise &n) {
        return directBeamRadius(n.beam, n.sigma, noiseThresholdMultiple * n.sigma);
    };
    ASSERT_GT(radius(reference), 0);
    EXPECT_NEAR(radius(own), radius(reference), 2);
    EXPECT_EQ(own.beam.disc, reference.beam.disc);
    EXPECT_LT(summed.beam.disc, reference.beam.disc - 2) << "about one centre the drift blurs the disc";
}

TEST(DirectBeam, ExclusionTakesOutWhatIsCloserThanTheRadiusToTheFramesCentre)
{
    DirectBeamExclusion exclusion;
    exclusion.radius = 10;
    exclusion.centre = QPointF(100, 100);
    exclusion.shifts = {QPointF(0, 0), QPointF(5, -5)};
    struct Case {
        int frame;
        double x, y;
        bool out;
    };
    const Case cases[] = {
        {0, 100, 100, true},  {0, 109.99, 100, true}, {0, 110, 100, false}, {0, 93, 93, true},
        {1, 114.9, 95, true}, {1, 100, 104, false},   // frame 1's centre is (105, 95)
        {5, 111, 100, false}, {5, 105, 95, true},     // no shift for frame 5: the centre itself
    };
    for (const Case &c : cases) {
        Peak3D p;
        p.x = c.x;
        p.y = c.y;
        QList<Peak3D> peaks{p};
        std::list<double> xs{c.x}, ys{c.y};
        EXPECT_EQ(exclusion.removeFrom(peaks, c.frame), c.out ? 1 : 0) << c.frame << " " << c.x << " " << c.y;
        EXPECT_EQ(exclusion.removeFrom(xs, ys, c.frame), c.out ? 1 : 0);
        EXPECT_EQ(xs.size(), ys.size());
    }
    exclusion.radius = 0;
    QList<Peak3D> one{Peak3D()};
    one[0].x = 100;
    one[0].y = 100;
    EXPECT_EQ(exclusion.removeFrom(one, 0), 0);
}

namespace {

// The same floats, bit for bit (NaN included).
bool same(const std::vector<float> &a, const std::vector<float> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Every other frame of the series with the next as its partner, the noise
// measured on them once and the measurement of their size's plans awaited,
// so that every band pass after it is made on the same plans.
void pairWithPartnersOnMeasuredPlans(const Series &s, const ProcessingParameters &params, FilterCache &kernels,
                                     std::vector<const CImgObj<float> *> &frames,
                                     std::vector<const CImgObj<float> *> &partners)
{
    for (std::size_t i = 0; i + 1 < s.frames.size(); i += 2) {
        frames.push_back(s.frames[i].get());
        partners.push_back(s.frames[i + 1].get());
    }
    measureFrameNoise(frames, partners, {}, params, kernels);
    waitForFftMeasurements();
}

} // namespace

// The rings alone, taken again about new centres, are what the whole
// measurement takes: with partners and without, about the frames' sum and
// about each frame's own centre, near the border, and about a centre far
// off the frame (whose frame gives no ring).
TEST(DirectBeam, ProfileAloneIsTheWholeMeasurementsProfile)
{
    ProcessingParameters params;
    Beam beam;
    beam.x = 90.3;
    beam.y = 41.6;
    beam.disc = 6;
    beam.haloAmplitude = 250;
    beam.haloScale = 15;
    const Series s = renderSeries(6, 128, 128, Camera{40, 1.8, 0, 4095}, beam, 8);
    std::vector<const CImgObj<float> *> frames, partners;
    FilterCache kernels;
    // (the same plans for both)
    pairWithPartnersOnMeasuredPlans(s, params, kernels, frames, partners);
    const std::vector<QPointF> aboutEach{{90.5, 40.1}, {20.2, 110.9}, {1e12, -1e12}};
    struct Case
    {
        const char *name;
        bool paired;
        std::vector<QPointF> centres;
        int rings;
    };
    const Case cases[] = {
        {"about the sum", false, {}, 384},
        {"about the sum, paired", true, {}, 384},
        {"about each frame", false, aboutEach, 384},
        {"about each frame, paired, 30 rings", true, aboutEach, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<const CImgObj<float> *> with = c.paired ? partners : std::vector<const CImgObj<float> *>();
        const FrameNoise whole = measureFrameNoise(frames, with, c.centres, params, kernels, c.rings);
        const BeamProfile alone = measureBeamProfile(frames, with, c.centres, params, kernels, c.rings);
        ASSERT_TRUE(whole.beam.measured);
        EXPECT_EQ(alone.measured, whole.beam.measured);
        EXPECT_EQ(alone.centres, whole.beam.centres);
        EXPECT_TRUE(same(alone.level, whole.beam.level));
        EXPECT_TRUE(same(alone.bandMedian, whole.beam.bandMedian));
        EXPECT_TRUE(same(alone.bandSpread, whole.beam.bandSpread));
        EXPECT_EQ(alone.background, whole.beam.background);
        EXPECT_EQ(alone.levelNoise, whole.beam.levelNoise);
        EXPECT_EQ(alone.disc, whole.beam.disc);
        EXPECT_EQ(int(whole.beam.level.size()), std::min(c.rings, int(0.45 * 128)));
        if (c.centres.empty()) {
            EXPECT_GE(whole.beam.disc, 4);
            EXPECT_LE(whole.beam.disc, 8);
        }
    }
}

// What a measurement of the noise keeps of its frames gives the rings about
// new centres as the frames themselves do, bit for bit on the same plans,
// paired and alone, for centres up to 64 pixels from the beam found on the
// frames' sum; farther, or for other rings or another band pass, it says so
// and the frames are measured instead.
TEST(DirectBeam, KeptBoxesGiveTheRingsAboutNewCentresAsTheFrames)
{
    ProcessingParameters params;
    Beam beam;
    beam.x = 250.4;
    beam.y = 260.7;
    beam.disc = 8;
    beam.haloAmplitude = 300;
    beam.haloScale = 18;
    const int w = 512, h = 480;
    const Series s = renderSeries(6, w, h, Camera{40, 1.8, 0, 4095}, beam, 12);
    std::vector<const CImgObj<float> *> frames, partners;
    FilterCache kernels;
    pairWithPartnersOnMeasuredPlans(s, params, kernels, frames, partners);
    // (about the beam itself, and about centres off it by up to the 64
    // pixels the boxes allow)
    const std::vector<QPointF> onBeam{{251.0, 259.9}, {249.8, 261.5}, {250.9, 260.2}};
    const std::vector<QPointF> near{{252.1, 258.3}, {199.5, 305.9}, {311.0, 261.2}};
    for (const bool paired : {true, false}) {
        SCOPED_TRACE(paired ? "paired" : "alone");
        const std::vector<const CImgObj<float> *> with = paired ? partners : std::vector<const CImgObj<float> *>();
        // (as the survey of a series that opens: no rings)
        SampleBandPassCrops crops;
        const FrameNoise noise = measureFrameNoise(frames, with, {}, params, kernels, 0, &crops);
        ASSERT_TRUE(noise.measured);
        ASSERT_TRUE(crops.kept);
        EXPECT_EQ(crops.paired, paired);
        ASSERT_EQ(crops.frames.size(), frames.size());
        // (the band pass's box is smaller than the frame)
        EXPECT_LT(crops.bandBox.width(), w);
        EXPECT_LT(crops.bandBox.height(), h);

        for (const std::vector<QPointF> *centres : {&onBeam, &near}) {
            BeamProfile fromBoxes;
            ASSERT_TRUE(measureBeamProfileFromCrops(crops, *centres, params, fromBoxes));
            const BeamProfile fromFrames = measureBeamProfile(frames, with, *centres, params, kernels);
            ASSERT_TRUE(fromFrames.measured);
            EXPECT_TRUE(fromBoxes.measured);
            EXPECT_EQ(fromBoxes.centres, fromFrames.centres);
            EXPECT_TRUE(same(fromBoxes.level, fromFrames.level));
            EXPECT_TRUE(same(fromBoxes.bandMedian, fromFrames.bandMedian));
            EXPECT_TRUE(same(fromBoxes.bandSpread, fromFrames.bandSpread));
            EXPECT_EQ(fromBoxes.background, fromFrames.background);
            EXPECT_EQ(fromBoxes.levelNoise, fromFrames.levelNoise);
            EXPECT_EQ(fromBoxes.disc, fromFrames.disc);
            const double sigma = noise.sigma, threshold = noiseThresholdMultiple * noise.sigma;
            if (centres == &onBeam) {
                EXPECT_GE(fromFrames.disc, 6);
                EXPECT_GT(directBeamRadius(fromFrames, sigma, threshold), 0);
            }
            EXPECT_EQ(directBeamRadius(fromBoxes, sigma, threshold), directBeamRadius(fromFrames, sigma, threshold));
        }

        // What the boxes cannot give.
        BeamProfile refused;
        std::vector<QPointF> far = near;
        far[1] = QPointF(beam.x - 75, beam.y + 40);
        EXPECT_FALSE(measureBeamProfileFromCrops(crops, far, params, refused)) << "a centre outside the boxes";
        EXPECT_FALSE(refused.measured);
        EXPECT_FALSE(measureBeamProfileFromCrops(crops, {near[0]}, params, refused)) << "another number of frames";
        EXPECT_FALSE(measureBeamProfileFromCrops(crops, near, params, refused, 30)) << "other rings";
        ProcessingParameters wider = params;
        wider.backgroundRadius += 1;
        EXPECT_FALSE(measureBeamProfileFromCrops(crops, near, wider, refused)) << "another band pass";
    }
}

// Each ring holds every pixel of its distance (whole pixels from the centre)
// in every frame, at least the band pass's margin inside the border, and no
// other: its level and band-pass medians, and paired its noise's spread, are
// the plain ones of those pixels. About centres near the border and off the
// frame, on a frame of odd size.
TEST(DirectBeam, RingsHoldEveryPixelOfTheirDistance)
{
    ProcessingParameters params;
    Beam beam;
    beam.x = 60.3;
    beam.y = 50.6;
    beam.disc = 5;
    beam.haloAmplitude = 250;
    beam.haloScale = 12;
    const int w = 123, h = 101;
    const Series s = renderSeries(6, w, h, Camera{40, 1.8, 0, 4095}, beam, 6);
    std::vector<const CImgObj<float> *> frames, partners;
    FilterCache kernels;
    // (the band passes here on the same plans)
    pairWithPartnersOnMeasuredPlans(s, params, kernels, frames, partners);
    std::vector<CImgObj<float>> bands(frames.size()), partnerBands(frames.size());
    Fft2dPlan plan;
    CImgObj<COMPLEX> spectrum, scratch;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(frameSpectrum(*frames[i], plan, spectrum));
        ASSERT_TRUE(bandPassSpectrum(spectrum, kernels, plan, scratch, bands[i]));
        ASSERT_TRUE(frameSpectrum(*partners[i], plan, spectrum));
        ASSERT_TRUE(bandPassSpectrum(spectrum, kernels, plan, scratch, partnerBands[i]));
    }
    // (the band pass's wrap-around at the border takes no part)
    const int margin = std::max(2, std::min(int(std::ceil(2.0 * params.backgroundRadius)), std::min(w, h) / 8));
    const std::vector<QPointF> centres{{60.5, 50.1}, {3.25, 97.5}, {1e12, -1e12}};
    for (const bool paired : {false, true}) {
        SCOPED_TRACE(paired ? "paired" : "alone");
        const BeamProfile beamProfile =
            measureBeamProfile(frames, paired ? partners : std::vector<const CImgObj<float> *>(), centres, params,
                               kernels);
        const int rings = int(0.45 * std::min(w, h));
        ASSERT_EQ(int(beamProfile.level.size()), rings);
        const std::size_t count = std::size_t(rings);
        std::vector<std::vector<float>> levels(count), band(count), noise(count);
        for (std::size_t i = 0; i < frames.size(); ++i)
            for (int y = margin; y < h - margin; ++y)
                for (int x = margin; x < w - margin; ++x) {
                    const double dx = x - centres[i].x(), dy = y - centres[i].y();
                    const double d = std::sqrt(dx * dx + dy * dy);
                    if (!(d < rings))
                        continue;
                    const std::size_t r = std::size_t(d), at = std::size_t(y) * std::size_t(w) + std::size_t(x);
                    levels[r].push_back(frames[i]->data()[at]);
                    band[r].push_back(bands[i].data()[at]);
                    noise[r].push_back(
                        float((double(bands[i].data()[at]) - double(partnerBands[i].data()[at])) * M_SQRT1_2));
                }
        int spreads = 0;
        for (int r = 0; r < rings; ++r) {
            SCOPED_TRACE(r);
            ASSERT_FALSE(levels[std::size_t(r)].empty());
            const float level = float(plainMedian(levels[std::size_t(r)]));
            const float bandMedian = float(plainMedian(band[std::size_t(r)]));
            EXPECT_EQ(std::memcmp(&beamProfile.level[std::size_t(r)], &level, sizeof level), 0);
            EXPECT_EQ(std::memcmp(&beamProfile.bandMedian[std::size_t(r)], &bandMedian, sizeof bandMedian), 0);
            if (paired && std::isfinite(beamProfile.bandSpread[std::size_t(r)])) {
                const float spread = float(plainClippedSpread(noise[std::size_t(r)]));
                EXPECT_EQ(std::memcmp(&beamProfile.bandSpread[std::size_t(r)], &spread, sizeof spread), 0);
                ++spreads;
            }
        }
        if (paired)
            EXPECT_GT(spreads, rings / 2);
    }
}
