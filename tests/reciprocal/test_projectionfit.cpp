// The projection fit of the frame lattice: exact records give the start and
// the end values, generated frames give the projections of a*, b*, c* from
// a start 2 px off, and the start's refusals.
#include "reciprocal/peakpairs.h"
#include "reciprocal/projectionfit.h"
#include "support/syntheticseries.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

Peak3D record(double h, double k, double l, double x, double y)
{
    Peak3D r;
    r.setHKL(h, k, l);
    r.x = x;
    r.y = y;
    return r;
}

// Records of exact separations h A + k B + l C.
QList<Peak3D> exactRecords(const std::vector<double> &p, const QList<std::array<int, 3>> &indices)
{
    QList<Peak3D> out;
    for (const auto &i : indices)
        out << record(i[0], i[1], i[2], p[0] * i[0] + p[2] * i[1] + p[4] * i[2],
                      p[1] * i[0] + p[3] * i[1] + p[5] * i[2]);
    return out;
}

// (Ax, Ay, Bx, By, Cx, Cy) of the generator's basis on frame f, pixels.
std::vector<double> trueProjection(const SyntheticSeries &series, int f)
{
    const double pi = 3.14159265358979323846;
    const double t = series.overallTilts[f] * pi / 180.0, a = series.spec.rotationAxisAngle * pi / 180.0;
    std::vector<double> p;
    for (const Vec3D &g : series.reciprocalBasis) {
        const double sx = g.x, sy = std::cos(t) * g.y + std::sin(t) * g.z;
        p.push_back((std::cos(a) * sx + std::sin(a) * sy) / series.spec.pixelSize);
        p.push_back((-std::sin(a) * sx + std::cos(a) * sy) / series.spec.pixelSize);
    }
    return p;
}

// Whether the index differences span space: on a frame that meets a single
// lattice plane they do not, and the projections are not determined.
bool spansSpace(const QList<Peak3D> &records)
{
    double N[3][3] = {};
    for (const Peak3D &r : records) {
        const double d[3] = {r.h, r.k, r.l};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                N[i][j] += d[i] * d[j];
    }
    const double det = N[0][0] * (N[1][1] * N[2][2] - N[1][2] * N[2][1])
                       - N[0][1] * (N[1][0] * N[2][2] - N[1][2] * N[2][0])
                       + N[0][2] * (N[1][0] * N[2][1] - N[1][1] * N[2][0]);
    const double scale = (N[0][0] + N[1][1] + N[2][2]) / 3;
    return det > 1e-4 * scale * scale * scale;
}

} // namespace

TEST(ProjectionFit, ExactRecordsGiveTheStartAndComeBackToIt)
{
    const std::vector<double> truth = {30.5, 5.25, -4.0, 28.75, 2.5, -3.0};
    const QList<Peak3D> records = exactRecords(
        truth, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, -1, 3}, {-3, 2, 1}, {1, 1, -4}, {0, -2, 5}});

    // (1, 0, 0), (0, 1, 0), (0, 0, 1) first: A, B, C are their separations
    ProjectionMatrix P;
    ASSERT_TRUE(solveProjectionStart(records, P));
    EXPECT_DOUBLE_EQ(P[0][0], truth[0]);
    EXPECT_DOUBLE_EQ(P[1][0], truth[1]);
    EXPECT_DOUBLE_EQ(P[0][2], truth[4]);
    EXPECT_DOUBLE_EQ(P[1][2], truth[5]);
    for (const Peak3D &r : records) {
        const std::array<double, 3> s = predictedSeparation(P, r.h, r.k, r.l);
        EXPECT_NEAR(s[0], r.x, 1e-9);
        EXPECT_NEAR(s[1], r.y, 1e-9);
        EXPECT_EQ(s[2], 0.0);
    }

    // the command's start: the solved values, the last one 1.0 off
    FrameProjectionFit fit(6);
    fit.setParameters({P[0][0], P[1][0], P[0][1], P[1][1], P[0][2], P[1][2] + 1.0});
    fit.setPeaks(records);
    // the y error of every record is its l
    EXPECT_NEAR(fit.sumOfSquares(), 1.0 + 9 + 1 + 16 + 25, 1e-9);
    const int info = fit.run();
    EXPECT_GE(info, 1);
    EXPECT_LE(info, 4);
    const std::vector<double> end = fit.parameters();
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(end[i], truth[i], 1e-6) << i;
    EXPECT_LT(fit.sumOfSquares(), 1e-12);
    EXPECT_EQ(fit.errors().size(), 6u);

    // a start from any three records that span the lattice right-handedly
    const QList<Peak3D> later = {records[4], records[3], records[5]};
    ProjectionMatrix Q;
    ASSERT_TRUE(solveProjectionStart(later, Q));
    EXPECT_NEAR(Q[0][1], truth[2], 1e-9);
    EXPECT_NEAR(Q[1][1], truth[3], 1e-9);
}

TEST(ProjectionFit, StartRefusalsAndTooFewResiduals)
{
    const std::vector<double> p = {30, 5, -4, 28, 2, -3};
    struct Case {
        const char *what;
        QList<std::array<int, 3>> indices;
    };
    const Case cases[] = {
        {"left-handed", {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {1, 1, 1}}},
        {"singular", {{1, 0, 0}, {2, 0, 0}, {0, 0, 1}, {1, 1, 1}}},
        {"two records", {{1, 0, 0}, {0, 1, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ProjectionMatrix P{};
        P[0][0] = 7;
        EXPECT_FALSE(solveProjectionStart(exactRecords(p, c.indices), P));
        EXPECT_EQ(P[0][0], 7.0);
    }

    FrameProjectionFit fit(6);
    EXPECT_EQ(fit.parameters(), std::vector<double>(6, 1.0));
    EXPECT_EQ(fit.run(), -1);
    EXPECT_EQ(fit.sumOfSquares(), -1.0);
    fit.setParameters({1, 2, 3});
    EXPECT_EQ(fit.parameters(), std::vector<double>(6, 1.0));
    // two records are four residuals for six parameters: no fit is run
    fit.setPeaks(exactRecords(p, {{1, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(fit.run(), 0);
    EXPECT_EQ(fit.parameters(), std::vector<double>(6, 1.0));
    EXPECT_TRUE(fit.errors().empty());
}

TEST(ProjectionFit, GeneratedFramesGiveTheProjectionsOfTheBasis)
{
    SyntheticSeriesSpec spec;
    spec.frameCount = 9;
    spec.tiltStep = 5.0;
    // Spots are central projections from the sphere's centre: at 0.0251 A
    // the outer spots of a frame sit up to 0.1 px off any linear frame
    // lattice. A short wavelength flattens the sphere below 0.02 px, and a
    // thicker shell of excitation brings several lattice planes onto every
    // frame, so that the differences span space.
    spec.wavelength = 0.005;
    spec.excitationLimit = 0.008;
    SyntheticSeries series;
    computeSyntheticTruth(spec, series);
    const QVector<QList<PeakPair>> pairs =
        buildPeakPairs(trueIndexedPeaksPerFrame(series), 0.0, 10.0, spec.pixelSize, SpaceGroup());
    ASSERT_EQ(pairs.size(), spec.frameCount);
    int fitted = 0;
    for (int f = 0; f < spec.frameCount; ++f) {
        SCOPED_TRACE(f);
        QList<Peak3D> records;
        for (const PeakPair &pair : pairs[f])
            records << projectionRecord(pair, 0.0, 0.0);
        if (records.size() < 30 || !spansSpace(records))
            continue;
        const std::vector<double> truth = trueProjection(series, f);
        std::vector<double> start = truth;
        for (std::size_t i = 0; i < start.size(); ++i)
            start[i] += i % 2 ? -2.0 : 2.0;
        FrameProjectionFit fit(6);
        fit.setParameters(start);
        fit.setPeaks(records);
        const int info = fit.run();
        EXPECT_GE(info, 1);
        EXPECT_LE(info, 4);
        const std::vector<double> end = fit.parameters();
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(end[i], truth[i], 0.05) << i;
        // the errors are distances: well below a pixel per pair
        EXPECT_LT(std::sqrt(fit.sumOfSquares() / records.size()), 0.1);
        ++fitted;
    }
    EXPECT_GE(fitted, 5);
}
