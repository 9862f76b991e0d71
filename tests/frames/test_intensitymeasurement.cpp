// Intensities and centroids of known spots: on generated frames the 2D
// intensities follow the generator's and the centroids its positions; the
// border rules of the integration and of the centroids, a ring of width 0
// and an empty disc.
#include "frames/frameloading.h"
#include "frames/intensitymeasurement.h"
#include "support/syntheticseries.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <memory>

namespace {

double correlation(const std::vector<double> &a, const std::vector<double> &b)
{
    const double n = double(a.size());
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ma += a[i] / n;
        mb += b[i] / n;
    }
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb);
}

// No other spot within the given distance, and clear of the direct beam.
bool isolated(const SyntheticSpot &s, const QList<SyntheticSpot> &frame, const QPointF &beam, double distance)
{
    if (std::hypot(s.x - beam.x(), s.y - beam.y()) < 30)
        return false;
    for (const SyntheticSpot &o : frame)
        if (&o != &s && std::hypot(o.x - s.x, o.y - s.y) < distance)
            return false;
    return true;
}

// Every pixel value = x + 2 y (+ offset).
void rampImage(CImgObj<float> &img, int w, int h, float offset = 0)
{
    ASSERT_EQ(img.resize(w, h), 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.data()[y * w + x] = float(x + 2 * y) + offset;
}

RefIntPara record(int x, int y, int r, int w)
{
    RefIntPara p;
    p.x = x;
    p.y = y;
    p.peakRadius = r;
    p.ringWidth = w;
    return p;
}

} // namespace

TEST(IntensityMeasurement, GeneratedSpotsGiveTheirIntensitiesAndCentres)
{
    QTemporaryDir dir;
    SyntheticSeriesSpec spec;
    spec.frameCount = 3;
    spec.background = 0;
    spec.haloAmplitude = 0;
    spec.noiseSigma = 2;
    spec.hotPixelCount = 0;
    SyntheticSeries series;
    ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), series));

    FilterCache filters;
    ProcessingParameters params;
    PeakSearchWork work;
    std::vector<RefIntPara> integration;
    std::vector<double> measured, truth, point, height;
    int centred = 0;
    double worstCentre = 0;
    for (int f = 0; f < spec.frameCount; ++f) {
        std::vector<CImgObj<float> *> images;
        ASSERT_EQ(readFrameFile(series.framePaths[f], {}, {}, images), FrameLoadStatus::Loaded);
        std::unique_ptr<CImgObj<float>> frame(images.front());
        ASSERT_TRUE(updateFilterKernels(filters, params.peakRadius, params.backgroundRadius, params.integrationRadius,
                                        frame->width(), frame->height()));
        ASSERT_TRUE(smoothFrame(*frame, filters, filters.fftEngine, work));

        const QList<SyntheticSpot> &spots = series.spotsPerFrame[f];
        QList<Peak3D> peaks;
        for (const SyntheticSpot &s : spots) {
            Peak3D p;
            p.x = s.x;
            p.y = s.y;
            peaks << p;
        }
        ASSERT_EQ(measurePeakIntensities(work.smoothed, peaks, 5, 3, 100 * f, integration),
                  IntensityMeasure::Measured);

        std::vector<RefIntPara> records;
        for (const SyntheticSpot &s : spots)
            records.push_back(record(int(std::lround(s.x)), int(std::lround(s.y)), 5, 0));
        QList<double> xs = {-1.0}, ys;
        spotCentroids(*frame, records, xs, ys);
        ASSERT_EQ(xs.size(), spots.size());
        ASSERT_EQ(ys.size(), spots.size());

        const QPointF beam = spec.beamCentre + series.shifts[f];
        for (int i = 0; i < spots.size(); ++i) {
            EXPECT_EQ(peaks[i].id, 100 * f + i);
            const SyntheticSpot &s = spots[i];
            if (s.intensity < 10 * spec.noiseSigma || !isolated(s, spots, beam, 18))
                continue;
            measured.push_back(peaks[i].intensity2D);
            truth.push_back(s.intensity2D);
            point.push_back(peaks[i].intensity);
            height.push_back(s.intensity);
            // the noise of the disc moves the centroid of a weak spot
            if (s.intensity >= 100 * spec.noiseSigma) {
                worstCentre = std::max(worstCentre, std::hypot(xs[i] - s.x, ys[i] - s.y));
                ++centred;
            }
        }
    }
    ASSERT_GT(centred, 40);
    ASSERT_GT(measured.size(), std::size_t(centred));
    EXPECT_GE(correlation(measured, truth), 0.99);
    EXPECT_LT(worstCentre, 0.1);
    // the point value at the rounded position follows the spot's height
    EXPECT_GE(correlation(point, height), 0.99);
}

TEST(IntensityMeasurement, BordersOutsidePeaksAndARingOfWidthZero)
{
    CImgObj<float> flat;
    ASSERT_EQ(flat.resize(40, 30), 1);
    for (int i = 0; i < flat.count(); ++i)
        flat.data()[i] = 2.0f;
    flat.data()[10 * 40 + 10] = 7.0f;

    Peak3D inside, nearEdge, outside;
    inside.x = 10.2;
    inside.y = 9.8;   // samples pixel (10, 10)
    nearEdge.x = 2;   // disc 3 + ring 2 leaves the frame
    nearEdge.y = 15;
    outside.x = 40.6; // rounds to column 41
    outside.y = 15;
    std::vector<RefIntPara> work;

    struct Case {
        int ring;
        double disc;  // intensity2D of the inside peak
    };
    // disc of radius 3: 29 pixels, one of them 7; the ring's mean is 2
    for (const Case c : {Case{2, 29 * 2.0 + 5.0 - 29 * 2.0}, Case{0, 29 * 2.0 + 5.0}}) {
        SCOPED_TRACE(c.ring);
        QList<Peak3D> peaks = {inside, nearEdge};
        ASSERT_EQ(measurePeakIntensities(flat, peaks, 3, c.ring, 7, work), IntensityMeasure::Measured);
        EXPECT_EQ(peaks[0].intensity, 7.0);
        EXPECT_FLOAT_EQ(float(peaks[0].intensity2D), float(c.disc));
        EXPECT_EQ(peaks[0].id, 7);
        EXPECT_EQ(peaks[1].intensity, 2.0);
        EXPECT_EQ(peaks[1].id, 8);
        if (c.ring > 0)
            EXPECT_EQ(peaks[1].intensity2D, 0.0);
    }

    QList<Peak3D> peaks = {inside, outside};
    EXPECT_EQ(measurePeakIntensities(flat, peaks, 3, 2, 0, work), IntensityMeasure::Outside);
    EXPECT_EQ(peaks[0].intensity, 0.0);
    EXPECT_EQ(peaks[0].id, 0);

    // centroids: a record whose disc plus ring reaches the border keeps its
    // integer centre; one pixel further in, the ramp pulls the centroid
    const int w = 40, h = 30, R = 5;
    CImgObj<float> ramp;
    rampImage(ramp, w, h, 1.0f);
    const std::vector<RefIntPara> records = {record(R - 1, 15, 3, 2), record(R, 15, 3, 2),
                                             record(w - R, 15, 3, 2), record(w - R - 1, 15, 3, 2),
                                             record(20, R - 1, 3, 2), record(20, h - R, 3, 2)};
    QList<double> xs, ys;
    spotCentroids(ramp, records, xs, ys);
    ASSERT_EQ(xs.size(), 6);
    EXPECT_EQ(xs[0], R - 1.0);
    EXPECT_EQ(ys[0], 15.0);
    EXPECT_GT(xs[1], R + 0.01);
    EXPECT_GT(ys[1], 15.01);
    EXPECT_EQ(xs[2], double(w - R));
    EXPECT_GT(xs[3], w - R - 1 + 0.001);
    EXPECT_EQ(ys[4], R - 1.0);
    EXPECT_EQ(ys[5], double(h - R));

    // a disc that sums to zero has no centre of mass: the centre stays
    CImgObj<float> zero;
    ASSERT_EQ(zero.resize(w, h), 1);
    for (int i = 0; i < zero.count(); ++i)
        zero.data()[i] = 0.0f;
    zero.data()[15 * w + 19] = 1.0f;
    zero.data()[15 * w + 21] = -1.0f;
    spotCentroids(zero, {record(20, 15, 3, 2)}, xs, ys);
    ASSERT_EQ(xs.size(), 1);
    EXPECT_EQ(xs[0], 20.0);
    EXPECT_EQ(ys[0], 15.0);
}
