// Detector defects found from a series' frames, on the generator's cameras:
// the dead and hot pixels and the wide-pixel lines it made, nothing on
// series without defects (the saturated beam and strong spots included),
// and the repair the peak search makes of them before its band pass.
#include "frames/detectordefects.h"
#include "frames/frameloading.h"
#include "frames/peakhunting.h"
#include "support/camerapresets.h"
#include "support/cameraseries.h"
#include "support/syntheticseries.h"

#include <gtest/gtest.h>

#include <QLineF>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>

namespace {

// A small silicon-like crystal on a camera; 10 slots give 6 frames.
SyntheticSeriesSpec cameraSpec(void (*preset)(SyntheticSeriesSpec &), int slotCount = 10)
{
    SyntheticSeriesSpec spec = siliconOnCamera(preset);
    spec.frameCount = slotCount;
    spec.tiltStart = -20;
    spec.tiltStep = 2.0;
    spec.baseName = QStringLiteral("defects");
    return spec;
}

// The scintillator preset on a 512² chip, to keep the test small.
void smallScintillator(SyntheticSeriesSpec &spec)
{
    applyScintillatorCamera(spec);
    spec.width = spec.height = 512;
    spec.beamCentre = QPointF(251.63, 262.28);
    spec.pixelSize = 0.0055;
    spec.camera.deadFraction = 0.002;
    spec.dStarMax = cornerDStar(spec);
}

void withoutDefects(SyntheticSeriesSpec &spec)
{
    applyHybridPixelCamera(spec);
    spec.camera.deadFraction = 0;
    spec.camera.hotPixelCount = 0;
    spec.camera.lines.clear();
    spec.camera.borderWidth = 0;
}

// A sparse camera: a background of a fraction of a count, so that most
// pixels read 0 on most frames without being dead.
void sparseCounts(SyntheticSeriesSpec &spec)
{
    applyEvenBackgroundHybridPixelCamera(spec);
    spec.camera.deadFraction = 0;
    spec.camera.hotPixelCount = 0;
    spec.camera.lines.clear();
    spec.camera.borderWidth = 0;
    spec.background = 0.3;
    spec.camera.diffuseAmplitude = 0;
    spec.camera.gain = 1;
}

void cleanGenerator(SyntheticSeriesSpec &spec)
{
    spec.hotPixelCount = 0;
}

std::set<int> indices(const std::vector<std::int32_t> &a, const std::vector<std::int32_t> &b = {})
{
    std::set<int> out(a.begin(), a.end());
    out.insert(b.begin(), b.end());
    return out;
}

// What the survey should find: the generator's dead and camera-hot pixels
// off the lines, the rows and columns of its wide pixels and border bands.
struct Expected
{
    std::set<int> dead, hot;
    std::vector<int> rows, columns;
};

Expected expectedDefects(const SyntheticSeries &s)
{
    Expected e;
    const SyntheticCamera &camera = s.spec.camera;
    const int w = s.spec.width, h = s.spec.height;
    std::set<int> rows, columns;
    if (camera.enabled) {
        for (const SyntheticCamera::Line &line : camera.lines)
            for (int j = line.first; j < line.first + line.width; ++j)
                (line.row ? rows : columns).insert(j);
        for (int j = 0; j < camera.borderWidth; ++j) {
            rows.insert(j);
            rows.insert(h - 1 - j);
            columns.insert(j);
            columns.insert(w - 1 - j);
        }
    }
    e.rows.assign(rows.begin(), rows.end());
    e.columns.assign(columns.begin(), columns.end());
    auto off = [&](const QList<QPoint> &points, std::set<int> &out) {
        for (const QPoint &p : points)
            // (pixels on the frame's outer ring are not looked at)
            if (!rows.count(p.y()) && !columns.count(p.x()) && p.x() > 0 && p.y() > 0 && p.x() < w - 1 &&
                p.y() < h - 1)
                out.insert(p.y() * w + p.x());
    };
    off(s.deadPixels, e.dead);
    off(s.cameraHotPixels, e.hot);
    // A hot pixel inside the saturated direct beam reads below the pixels
    // about it: it is no hot pixel there (and no spot is searched there).
    const SyntheticSeriesSpec &spec = s.spec;
    const double saturatedRadius =
        spec.directBeamAmplitude > camera.saturation
            ? spec.directBeamSigma * std::sqrt(2.0 * std::log(spec.directBeamAmplitude / camera.saturation)) + 1.5
            : 0.0;
    for (const QPoint &p : s.cameraHotPixels)
        for (const QPointF &shift : s.shifts)
            if (camera.enabled && QLineF(p, spec.beamCentre + shift).length() < saturatedRadius)
                e.hot.erase(p.y() * w + p.x());
    return e;
}

} // namespace

TEST(DetectorDefects, FoundFromTheFramesAsTheCameraMadeThem)
{
    struct Case {
        const char *name;
        void (*preset)(SyntheticSeriesSpec &);
    };
    const Case cases[] = {
        // (on an even background: far from the beam the falling one holds
        // a few counts, where six frames tell a dead pixel from a dark one
        // no better than the sparse case below, and the border rows from
        // the noise hardly)
        {"hybrid-pixel camera on an even background: dead, hot, the cross and the border",
         applyEvenBackgroundHybridPixelCamera},
        {"scintillator camera: dead and hot, no lines", smallScintillator},
        {"hybrid-pixel camera without defects: the saturated beam is none", withoutDefects},
        {"sparse counts: dark pixels are not dead", sparseCounts},
        {"the generator without a camera or hot pixels", cleanGenerator},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        SyntheticSeries series;
        QString error;
        ASSERT_TRUE(generateSyntheticSeries(cameraSpec(c.preset), dir.path(), series, &error)) << error.toStdString();
        const Expected expected = expectedDefects(series);
        const DetectorDefects found = surveyDetectorDefects(series.framePaths, {}, {}, 4);
        EXPECT_EQ(found.sampledFrames, series.framePaths.size());
        EXPECT_EQ(found.width, series.spec.width);
        // (pixels on the lines found are the lines')
        std::set<int> dead = expected.dead;
        for (auto p = dead.begin(); p != dead.end();)
            p = std::binary_search(found.rows.begin(), found.rows.end(), *p / series.spec.width) ||
                        std::binary_search(found.columns.begin(), found.columns.end(), *p % series.spec.width)
                    ? dead.erase(p)
                    : std::next(p);
        EXPECT_EQ(indices(found.dead), dead);
        // camera-hot pixels near saturation read 4095 on some frames: they
        // are found as hot or as saturated
        EXPECT_EQ(indices(found.hot, found.saturated), expected.hot);
        // the lines, and with charge sharing perhaps the line beside each
        // band of them
        auto linesMatch = [&](const std::vector<int> &got, const std::vector<int> &wanted) {
            const std::set<int> want(wanted.begin(), wanted.end());
            for (int line : wanted)
                EXPECT_TRUE(std::binary_search(got.begin(), got.end(), line)) << "missing line " << line;
            for (int line : got)
                EXPECT_TRUE(want.count(line) ||
                            (series.spec.camera.chargeSharing > 0 && (want.count(line - 1) || want.count(line + 1))))
                    << "extra line " << line;
        };
        linesMatch(found.rows, expected.rows);
        linesMatch(found.columns, expected.columns);
        // the direct beam, saturated on every frame, is no defect
        const QPointF beam = series.spec.beamCentre;
        EXPECT_FALSE(found.masks(int(beam.x()), int(beam.y())));
        // one worker finds the same
        const DetectorDefects alone = surveyDetectorDefects(series.framePaths, {}, {}, 1);
        EXPECT_EQ(alone.pixels(), found.pixels());
        EXPECT_EQ(alone.rows, found.rows);
        EXPECT_EQ(alone.columns, found.columns);
    }
}

// A spot that saturates on one frame is no saturated pixel, and neither is
// a cluster of the top value larger than a few pixels; a pixel stuck there
// on most frames is.
TEST(DetectorDefects, SaturatedPixelsAreStuckOnesNotSaturatedSpots)
{
    const int w = 64, h = 64, frames = 6;
    std::vector<FrameDefectEvidence> evidence;
    DefectScratch scratch;
    CImgObj<float> frame;
    ASSERT_TRUE(frame.resize(w, h));
    for (int f = 0; f < frames; ++f) {
        for (int i = 0; i < w * h; ++i)
            frame.data()[i] = float(30 + (i * 7 + f * 13) % 11);
        auto set = [&](int x, int y, float v) { frame.data()[y * w + x] = v; };
        set(10, 12, 4095);                  // stuck on every frame
        if (f == 2)
            for (int y = 40; y < 42; ++y)   // a strong spot saturating once
                for (int x = 20; x < 22; ++x)
                    set(x, y, 4095);
        for (int y = 28; y < 35; ++y)       // a saturated beam of 49 pixels
            for (int x = 45 + f % 2; x < 52 + f % 2; ++x)
                set(x, y, 4095);
        if (f < 3)
            set(30, 50, 4095);              // stuck on half the frames only
        evidence.push_back(frameDefectEvidence(frame, scratch));
    }
    const DetectorDefects d = combineDefectEvidence(evidence);
    EXPECT_EQ(d.saturated, std::vector<std::int32_t>{12 * w + 10});
    EXPECT_TRUE(d.hot.empty());
    EXPECT_TRUE(d.dead.empty());
}

TEST(DetectorDefects, SampledFramesAreSpreadOverTheSeries)
{
    EXPECT_EQ(defectSampleFrames(0), std::vector<int>{});
    EXPECT_EQ(defectSampleFrames(3), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(defectSampleFrames(100, 4), (std::vector<int>{12, 37, 62, 87}));
    const std::vector<int> many = defectSampleFrames(424);
    ASSERT_EQ(int(many.size()), defaultDefectSamples);
    EXPECT_TRUE(std::adjacent_find(many.begin(), many.end(), std::greater_equal<int>()) == many.end());
    EXPECT_LT(many.front(), 424 / defaultDefectSamples);
    EXPECT_GT(many.back(), 424 - 424 / defaultDefectSamples);
}

// The repair: a band of rows is interpolated between the rows on either
// side (copied from the one side at the frame's edge), columns after rows,
// and a defect pixel takes the mean of its neighbours that are no defects.
TEST(DetectorDefects, RepairInterpolatesLinesAndAveragesPixels)
{
    const int w = 8, h = 8;
    std::vector<float> pixels(std::size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[std::size_t(y * w + x)] = float(10 * y + x);
    DetectorDefects d;
    d.width = w;
    d.height = h;
    d.rows = {3, 4, 7};
    d.columns = {0};
    d.dead = {1 * w + 5, 1 * w + 6};  // two neighbours
    d.finish();
    pixels[std::size_t(3 * w + 2)] = 999;
    pixels[std::size_t(1 * w + 5)] = 0;
    pixels[std::size_t(1 * w + 6)] = 0;
    repairDetectorDefects(pixels.data(), w, h, std::size_t(w), d);
    auto at = [&](int x, int y) { return pixels[std::size_t(y * w + x)]; };
    // rows 3 and 4 between rows 2 and 5; row 7 copied from row 6
    EXPECT_FLOAT_EQ(at(2, 3), 30 + 2);
    EXPECT_FLOAT_EQ(at(5, 4), 40 + 5);
    EXPECT_FLOAT_EQ(at(4, 7), 60 + 4);
    // column 0 copied from column 1 (after the rows)
    EXPECT_FLOAT_EQ(at(0, 3), 31);
    EXPECT_FLOAT_EQ(at(0, 0), 1);
    // (5, 1): its seven neighbours that are no defects
    EXPECT_FLOAT_EQ(at(5, 1), (4 + 5 + 6 + 14 + 24 + 25 + 26) / 7.0f);
    // the pixels are masked, the lines only repaired
    EXPECT_TRUE(d.masks(5, 1) && d.masks(6, 1) && !d.masks(0, 5) && !d.masks(3, 7) && !d.masks(3, 2));
}

namespace {

struct CrossAndBorder
{
    int spuriousOnCross = 0, spuriousOnBorder = 0;
    int visibleNear = 0, visibleNearFound = 0;
    int visible = 0, visibleFound = 0;
    double visibleFoundFraction() const { return visible ? double(visibleFound) / visible : 0.0; }
};

// The search's candidates of every frame against the truth: spurious ones
// (no spot within 2 px) on the cross (within 6 px of its lines) or on the
// border (within 8 px), and the visible spots within 12 px of either that
// were found.
template <typename Search>
CrossAndBorder scoreCrossAndBorder(const SyntheticSeries &s, Search search)
{
    CrossAndBorder score;
    const int w = s.spec.width, h = s.spec.height;
    auto nearCross = [&](double x, double y, double reach) {
        for (const SyntheticCamera::Line &line : s.spec.camera.lines) {
            const double v = line.row ? y : x;
            if (v > line.first - 1 - reach && v < line.first + line.width + reach)
                return true;
        }
        return false;
    };
    auto nearBorder = [&](double x, double y, double reach) { return std::min({x, y, w - 1 - x, h - 1 - y}) < reach; };
    for (int f = 0; f < s.framePaths.size(); ++f) {
        std::vector<CImgObj<float> *> images;
        EXPECT_EQ(readFrameFile(s.framePaths[f], {}, {}, images), FrameLoadStatus::Loaded);
        std::list<double> xs, ys;
        search(*images.front(), xs, ys);
        for (CImgObj<float> *image : images)
            delete image;
        auto found = [&](double x, double y) {
            for (auto px = xs.begin(), py = ys.begin(); px != xs.end(); ++px, ++py)
                if (std::hypot(*px - x, *py - y) <= 2)
                    return true;
            return false;
        };
        for (auto px = xs.begin(), py = ys.begin(); px != xs.end(); ++px, ++py) {
            bool onSpot = false;
            for (const SyntheticSpot &spot : s.spotsPerFrame[f])
                onSpot = onSpot || std::hypot(spot.x - *px, spot.y - *py) <= 2;
            score.spuriousOnCross += !onSpot && nearCross(*px, *py, 6);
            score.spuriousOnBorder += !onSpot && nearBorder(*px, *py, 8);
        }
        for (const SyntheticSpot &spot : s.spotsPerFrame[f]) {
            if (!spot.visible)
                continue;
            ++score.visible;
            score.visibleFound += found(spot.x, spot.y);
            if (nearCross(spot.x, spot.y, 12) || nearBorder(spot.x, spot.y, 12)) {
                ++score.visibleNear;
                score.visibleNearFound += found(spot.x, spot.y);
            }
        }
    }
    return score;
}

} // namespace

// The hybrid-pixel camera's cross of wide pixels, its border rows and the
// wrap-around of the transform: the plain band pass of the frames finds
// hundreds of peaks along them; the search with the defects found and the
// frame's periodic component finds none there, and finds the spots beside
// them, and on them.
TEST(DetectorDefects, SpotsNearTheCrossAndTheBorderAreFoundAndNoneIsMadeThere)
{
    // (on an even background, so that the border rows stand as far above
    // the noise as the cross does)
    SyntheticSeriesSpec spec = cameraSpec(applyEvenBackgroundHybridPixelCamera, 40);
    spec.tiltStart = -10;
    spec.tiltStep = 0.5;
    QTemporaryDir dir;
    SyntheticSeries series;
    QString error;
    ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), series, &error)) << error.toStdString();
    PeakHuntingMask mask;
    mask.setDetectorDefects(std::make_shared<DetectorDefects>(surveyDetectorDefects(series.framePaths, {}, {}, 4)));
    ASSERT_NE(mask.detectorDefects(), nullptr);
    ProcessingParameters params;
    // above the band-passed noise of this camera
    params.peakThreshold = 4;
    FilterCache kernels;
    ASSERT_TRUE(updateFilterKernels(kernels, params.peakRadius, params.backgroundRadius, params.integrationRadius,
                                    spec.width, spec.height));
    PeakSearchWork work;
    const CrossAndBorder plain =
        scoreCrossAndBorder(series, [&](const CImgObj<float> &frame, std::list<double> &xs, std::list<double> &ys) {
            ASSERT_TRUE(frameSpectrum(frame, kernels.fftEngine, work.spectrum));
            ASSERT_TRUE(bandPassSpectrum(work.spectrum, kernels, kernels.fftEngine, work.filtered, work.bandPassed));
            findSpotCandidates(work.bandPassed, params.peakThreshold, PeakHuntingMask(), xs, ys);
        });
    const CrossAndBorder searched =
        scoreCrossAndBorder(series, [&](const CImgObj<float> &frame, std::list<double> &xs, std::list<double> &ys) {
            ASSERT_NE(findFrameCandidates(frame, params, kernels, mask, kernels.fftEngine, work), nullptr);
            xs = work.xs;
            ys = work.ys;
        });
    // the fault the search mends
    EXPECT_GT(plain.spuriousOnCross, 200);
    EXPECT_GT(plain.spuriousOnBorder, 50);
    EXPECT_EQ(searched.spuriousOnCross, 0);
    EXPECT_EQ(searched.spuriousOnBorder, 0);
    // the spots near them found as well as the spots elsewhere (those
    // below the threshold are lost anywhere)
    ASSERT_GT(searched.visibleNear, 20);
    EXPECT_GE(double(searched.visibleNearFound) / searched.visibleNear, searched.visibleFoundFraction() - 0.1);
    EXPECT_GT(searched.visibleNearFound, plain.visibleNearFound);
}

namespace {

bool plainFinite(float v)
{
    return std::isfinite(v);
}

float plainUpperMedian(std::vector<float> values)
{
    if (values.empty())
        return std::numeric_limits<float>::quiet_NaN();
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// The mean of the middle half of a segment's finite samples, selected and
// summed as the survey does when it cannot take a sorted order.
float plainMiddleHalfMean(std::vector<float> line)
{
    if (line.empty())
        return std::numeric_limits<float>::quiet_NaN();
    const std::size_t n = line.size(), low = n / 4, high = std::max(low + 1, n - n / 4);
    std::nth_element(line.begin(), line.begin() + std::ptrdiff_t(low), line.end());
    std::nth_element(line.begin() + std::ptrdiff_t(low), line.begin() + std::ptrdiff_t(high - 1), line.end());
    double sum = 0;
    for (std::size_t i = low; i < high; ++i)
        sum += double(line[i]);
    return float(sum / double(high - low));
}

// The evidence of one frame the plain way: pixel after pixel, and one
// selection for every segment of a line.
FrameDefectEvidence plainEvidence(const FloatRows &frame, bool lineLevels)
{
    FrameDefectEvidence e;
    const int w = frame.width, h = frame.height;
    e.width = w;
    e.height = h;
    auto at = [&](int x, int y) { return frame.row(y)[x]; };
    float top = -FLT_MAX;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (plainFinite(at(x, y)))
                top = std::max(top, at(x, y));
    if (top == -FLT_MAX)
        return e;
    std::vector<float> values, steps;
    for (int y = std::max(1, h / 32) / 2; y < h; y += std::max(1, h / 32))
        for (int x = 0; x < w; ++x) {
            if (!plainFinite(at(x, y)))
                continue;
            values.push_back(at(x, y));
            if (x + 1 < w && plainFinite(at(x + 1, y)))
                steps.push_back(std::fabs(at(x + 1, y) - at(x, y)));
        }
    e.usable = true;
    e.top = top;
    e.level = plainUpperMedian(values);
    const float stepMedian = plainUpperMedian(steps);
    e.noise = plainFinite(stepMedian) ? float(1.4826 / std::sqrt(2.0) * double(stepMedian)) : 0.0f;
    if (!plainFinite(e.level))
        e.level = 0;
    const float hotFloor = e.level + 8.0f * e.noise;
    // (whether the region at the top that (x, y) is in has at most 4 pixels)
    auto smallAtTop = [&](int x0, int y0) {
        std::vector<std::pair<int, int>> region{{x0, y0}};
        for (std::size_t i = 0; i < region.size() && region.size() <= 4; ++i)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = region[i].first + dx, y = region[i].second + dy;
                    if (x >= 0 && y >= 0 && x < w && y < h && at(x, y) >= top &&
                        std::find(region.begin(), region.end(), std::make_pair(x, y)) == region.end())
                        region.emplace_back(x, y);
                }
        return region.size() <= 4;
    };
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const float v = at(x, y);
            std::array<float, 8> n;
            auto next = n.begin();
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx != 0 || dy != 0)
                        *next++ = at(x + dx, y + dy);
            const std::int32_t index = y * w + x;
            if (v <= 0.0f) {
                if (std::count_if(n.begin(), n.end(), [](float u) { return u > 0.0f; }) >= 6)
                    e.dead.push_back(index);
            } else if (v >= top) {
                if (top > hotFloor) {
                    if (smallAtTop(x, y))
                        e.atTop.push_back(index);
                    else
                        e.saturatedRegion = true;
                }
            } else if (v > hotFloor && std::all_of(n.begin(), n.end(), plainFinite)) {
                std::nth_element(n.begin(), n.begin() + 4, n.end());
                const float around = n[4];
                if (v - around > std::max(8.0f * e.noise, around))
                    e.hot.push_back(index);
            }
        }
    const double inner = double(w - 2) * double(h - 2);
    if (double(e.dead.size()) > 0.05 * inner) {
        e.deadVotes = false;
        e.dead.clear();
    }
    if (double(e.hot.size() + e.atTop.size()) > 0.05 * inner) {
        e.hotVotes = false;
        e.hot.clear();
        e.atTop.clear();
    }
    if (!lineLevels)
        return e;
    // segment s of a line of length pixels: 8 at most, 16 pixels or more,
    // every step-th pixel of it from step / 2 (about 32 of them)
    auto levels = [&](int lines, int length, auto pixel, std::vector<float> &out) {
        const int segments = std::max(1, std::min(8, length / 16));
        out.resize(std::size_t(lines) * std::size_t(segments));
        for (int line = 0; line < lines; ++line)
            for (int s = 0; s < segments; ++s) {
                const int first = int(std::int64_t(s) * length / segments);
                const int count = int(std::int64_t(s + 1) * length / segments) - first;
                const int step = std::max(1, count / 32);
                std::vector<float> samples;
                for (int i = step / 2; i < count; i += step)
                    if (plainFinite(pixel(line, first + i)))
                        samples.push_back(pixel(line, first + i));
                out[std::size_t(line) * std::size_t(segments) + std::size_t(s)] = plainMiddleHalfMean(samples);
            }
    };
    levels(h, w, [&](int y, int x) { return at(x, y); }, e.rowLevels);
    levels(w, h, [&](int x, int y) { return at(x, y); }, e.columnLevels);
    return e;
}

// Equal levels, NaN equal to NaN.
void expectSameLevels(const std::vector<float> &got, const std::vector<float> &wanted, const char *what)
{
    ASSERT_EQ(got.size(), wanted.size()) << what;
    int differing = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (!(got[i] == wanted[i] || (std::isnan(got[i]) && std::isnan(wanted[i]))) && differing++ < 5)
            ADD_FAILURE() << what << " " << i << ": " << got[i] << " instead of " << wanted[i];
}

void expectSameEvidence(const FrameDefectEvidence &got, const FrameDefectEvidence &wanted)
{
    EXPECT_EQ(got.usable, wanted.usable);
    EXPECT_EQ(got.top, wanted.top);
    EXPECT_EQ(got.level, wanted.level);
    EXPECT_EQ(got.noise, wanted.noise);
    EXPECT_EQ(got.dead, wanted.dead);
    EXPECT_EQ(got.hot, wanted.hot);
    EXPECT_EQ(got.atTop, wanted.atTop);
    EXPECT_EQ(got.saturatedRegion, wanted.saturatedRegion);
    EXPECT_EQ(got.deadVotes, wanted.deadVotes);
    EXPECT_EQ(got.hotVotes, wanted.hotVotes);
    expectSameLevels(got.rowLevels, wanted.rowLevels, "row level");
    expectSameLevels(got.columnLevels, wanted.columnLevels, "column level");
}

void expectSameDefects(const DetectorDefects &got, const DetectorDefects &wanted)
{
    EXPECT_EQ(got.sampledFrames, wanted.sampledFrames);
    EXPECT_EQ(got.width, wanted.width);
    EXPECT_EQ(got.height, wanted.height);
    EXPECT_EQ(got.dead, wanted.dead);
    EXPECT_EQ(got.hot, wanted.hot);
    EXPECT_EQ(got.saturated, wanted.saturated);
    EXPECT_EQ(got.rows, wanted.rows);
    EXPECT_EQ(got.columns, wanted.columns);
}

} // namespace

// The survey against the plain reckoning of its evidence, frame by frame
// and pixel by pixel on one thread: the same lists in the same order, the
// same lines and the same count of frames, on one worker and on many. The
// series has every kind of defect (dead, hot and saturated pixels, the
// cross and the border of a hybrid-pixel camera, the saturated beam, more
// frames sampled than the lines are taken from).
TEST(DetectorDefects, SurveyFindsWhatThePlainReckoningFinds)
{
    QTemporaryDir dir;
    SyntheticSeries series;
    QString error;
    SyntheticSeriesSpec spec = cameraSpec(applyHybridPixelCamera, 24);
    // (pixels stuck at the camera's saturation)
    spec.hotPixelCount = 6;
    spec.hotPixelValue = 65535;
    ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), series, &error)) << error.toStdString();
    const std::vector<int> sampled = defectSampleFrames(series.framePaths.size());
    ASSERT_EQ(int(sampled.size()), defaultDefectSamples);
    std::vector<FrameDefectEvidence> plain;
    DefectScratch scratch;
    for (std::size_t i = 0; i < sampled.size(); ++i) {
        std::vector<CImgObj<float> *> images;
        ASSERT_EQ(readFrameFile(series.framePaths[sampled[i]], {}, {}, images), FrameLoadStatus::Loaded);
        const bool lines = i % 2 == 0;
        plain.push_back(plainEvidence(*images.front(), lines));
        SCOPED_TRACE(i);
        expectSameEvidence(frameDefectEvidence(*images.front(), scratch, lines), plain.back());
        for (CImgObj<float> *image : images)
            delete image;
    }
    const DetectorDefects wanted = combineDefectEvidence(plain);
    ASSERT_FALSE(wanted.dead.empty());
    ASSERT_FALSE(wanted.hot.empty());
    ASSERT_FALSE(wanted.saturated.empty());
    ASSERT_FALSE(wanted.rows.empty());
    ASSERT_FALSE(wanted.columns.empty());
    for (int workers : {1, 3, 8}) {
        SCOPED_TRACE(workers);
        expectSameDefects(surveyDetectorDefects(series.framePaths, {}, {}, workers), wanted);
    }
}

// Frames of odd sizes (lines in segments of 16 to 63 samples, rows and
// columns not in whole blocks) and odd values: NaN and infinities, both
// zeros, negative counts, a stuck top value, hot pixels and not quite hot
// ones on plateaus, and segments whose middle
// half spans more than a double sums exactly (its sum is then taken in the
// plain order).
TEST(DetectorDefects, FrameEvidenceOfOddValuesIsThePlainOne)
{
    std::mt19937 random(7);
    std::normal_distribution<float> counts(40.0f, 6.0f);
    struct Case {
        const char *name;
        int width, height;
        bool wholeCounts;
    };
    const Case cases[] = {{"wide: 41 samples a row segment", 660, 75, true},
                          {"narrow and tall", 37, 530, true},
                          {"tiny", 5, 4, true},
                          {"fractional counts", 300, 200, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CImgObj<float> frame;
        ASSERT_TRUE(frame.resize(c.width, c.height));
        float *p = frame.data();
        const std::size_t size = std::size_t(c.width) * std::size_t(c.height);
        for (std::size_t i = 0; i < size; ++i)
            p[i] = c.wholeCounts ? std::round(counts(random)) : counts(random);
        auto set = [&](std::size_t i, float v) { p[i % size] = v; };
        for (std::size_t i = 0; i < size; i += 97)
            set(i, 0.0f);                                 // dead
        for (std::size_t i = 13; i < size; i += 211)
            set(i, -0.0f);
        for (std::size_t i = 29; i < size; i += 389)
            set(i, 900.0f);                               // hot
        for (std::size_t i = 31; i < size; i += 977)
            set(i, 4095.0f);                              // stuck at the top
        set(size / 2, std::numeric_limits<float>::quiet_NaN());
        set(size / 3, std::numeric_limits<float>::infinity());
        set(size / 5, -std::numeric_limits<float>::infinity());
        set(size / 7, -12.5f);
        // a row and a column of values far apart in scale
        for (int x = 0; x < c.width; ++x)
            set(std::size_t(c.height / 2) * std::size_t(c.width) + std::size_t(x),
                x % 2 ? 1e-7f * float(x) : 3e5f + float(x));
        for (int y = 0; y < c.height; ++y)
            set(std::size_t(y) * std::size_t(c.width) + std::size_t(c.width / 3), y % 3 ? 7e-6f : 1e4f + float(y));
        // pixels on plateaus: one hot (its neighbours' median just below
        // half of it), one not (just above)
        if (c.width >= 8 && c.height >= 8)
            for (const std::pair<int, float> &centre : {std::make_pair(2, 200.0f), std::make_pair(5, 180.0f)}) {
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        set(std::size_t(centre.first + dy) * std::size_t(c.width) + std::size_t(centre.first + dx), 95.0f);
                set(std::size_t(centre.first) * std::size_t(c.width + 1), centre.second);
            }
        DefectScratch scratch;
        for (bool lines : {true, false}) {
            SCOPED_TRACE(lines);
            expectSameEvidence(frameDefectEvidence(frame, scratch, lines), plainEvidence(frame, lines));
        }
    }
}
