// The synthetic-series generator against the program's geometry and its own
// frames: every true spot maps back onto the lattice point that made it,
// and the rendered frames hold the spots, the direct beam and the hot
// pixels where the truth says.
#include "image/imgobj.h"
#include "image/mrcfile.h"
#include "reciprocal/ewaldgeometry.h"
#include "support/seriesgeometry.h"
#include "support/syntheticseries.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>

namespace {

// Components are widened to double before subtracting, so the difference itself adds no
// single-precision rounding to the 1e-5 tolerances below.
double distance(const Vec3D &a, const Vec3D &b)
{
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

} // namespace

TEST(SyntheticSeries, TrueSpotsMapOntoTheirLatticePoints)
{
    // A sweep of 0 leaves out the beam-tilt checks at the end of the loop; otherwise it is the
    // number of frames after which the beam tilt starts again from 0.
    struct Case {
        const char *what;
        double axis, stretch;
        int sweep;
    };
    const Case cases[] = {
        {"plain", 30, 0, 0},
        {"stretched, axis -75, beam-tilt sweeps", -75, 1.5, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        SyntheticSeriesSpec spec;
        spec.rotationAxisAngle = c.axis;
        spec.stretchAmplitude = c.stretch;
        spec.stretchAzimuth = 25;
        spec.sweepLength = c.sweep;
        spec.frameCount = 24;
        // Only the truth held in series is compared here, so no frame images are asked for.
        spec.renderedFrames = 0;
        SyntheticSeries series;
        QString error;
        ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), series, &error)) << error.toStdString();
        // Without enough spots the loops below could pass having compared almost nothing.
        ASSERT_GT(series.spotCount(), 100);

        const EwaldGeometry g = seriesGeometry(spec);
        QList<QList<Peak3D>> peaks;
        // Frames and spots keep their order, empty frames included, because the mapped points are
        // matched to their spots by the same two indices.
        for (const QList<SyntheticSpot> &frame : series.spotsPerFrame) {
            QList<Peak3D> list;
            for (const SyntheticSpot &s : frame) {
                Peak3D p;
                p.x = s.x;
                p.y = s.y;
                p.frame = s.frame;
                list << p;
            }
            peaks << list;
        }
        QList<QList<Peak3D>> mapped;
        ASSERT_EQ(mapPeaksToReciprocal(peaks, series.shifts, series.overallTilts, g, mapped), MappingResult::Mapped);
        double worst = 0;
        for (int f = 0; f < mapped.size(); ++f) {
            for (int i = 0; i < mapped[f].size(); ++i) {
                const SyntheticSpot &s = series.spotsPerFrame[f][i];
                const double d = distance(mapped[f][i].xyz, s.latticePoint);
                // A spot is recorded although its lattice point lies off the sphere by the
                // excitation error, while mapping puts it on the sphere. The distance may
                // therefore reach that error; only the excess counts, and 1e-5 is left for
                // rounding.
                worst = std::max(worst, d - std::fabs(s.excitationError));
                EXPECT_LE(d, spec.excitationLimit + 1e-5) << f << " " << s.h << " " << s.k << " " << s.l;
            }
        }
        EXPECT_LT(worst, 1e-5);

        // The beam tilt climbs by one step a frame and falls back at each new sweep: with 8 frames
        // it is 0 at index 0, seven steps at index 7 and 0 again at index 8.
        if (c.sweep > 0) {
            EXPECT_EQ(series.beamTilts[0], 0);
            EXPECT_EQ(series.beamTilts[c.sweep], 0);
            EXPECT_DOUBLE_EQ(series.beamTilts[c.sweep - 1], (c.sweep - 1) * spec.tiltStep);
            for (int i = 0; i < spec.frameCount; ++i)
                EXPECT_DOUBLE_EQ(series.stageTilts[i] + series.beamTilts[i], series.overallTilts[i]);
        }
    }
}

TEST(SyntheticSeries, FramesShowSpotsBeamAndHotPixels)
{
    QTemporaryDir dir;
    SyntheticSeriesSpec spec;
    spec.frameCount = 6;
    SyntheticSeries series;
    ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), series));
    ASSERT_EQ(series.framePaths.size(), 6);
    EXPECT_TRUE(QFile::exists(series.projectPath));
    EXPECT_TRUE(QFile::exists(series.truthPath));
    EXPECT_EQ(series.shifts[0], QPointF(0, 0));
    EXPECT_NE(series.shifts[5], QPointF(0, 0));

    // The first frame has no shift and the last has one, so both placements are checked.
    for (int f : {0, 5}) {
        std::vector<CImgObj<float> *> images;
        ASSERT_EQ(readMrc(series.framePaths[f].toStdWString(), images), 1);
        ASSERT_EQ(images.size(), 1u);
        CImgObj<float> *image = images[0];
        ASSERT_EQ(image->width(), spec.width);
        // Takes the nearest pixel of the row-major image without a bounds check, so positions must
        // lie inside the frame.
        auto at = [image](double x, double y) {
            return image->data()[int(std::lround(y)) * image->width() + int(std::lround(x))];
        };
        const QPointF centre = spec.beamCentre + series.shifts[f];
        EXPECT_GT(at(centre.x(), centre.y()), 0.8 * spec.directBeamAmplitude);
        for (const QPoint &p : series.hotPixels)
            EXPECT_EQ(image->data()[p.y() * image->width() + p.x()], spec.hotPixelValue);
        int strong = 0;
        for (const SyntheticSpot &s : series.spotsPerFrame[f]) {
            const double r = std::hypot(s.x - centre.x(), s.y - centre.y());
            const double floor = spec.background + spec.haloAmplitude * std::exp(-r / spec.haloRadius);
            // Spots within 20 pixels of the beam are skipped, as the floor models only background
            // and halo. A spot of intensity 240 must rise more than 120 above that floor.
            if (r > 20 && s.intensity > 200) {
                EXPECT_GT(at(s.x, s.y), floor + 0.5 * s.intensity) << s.x << "," << s.y;
                ++strong;
            }
        }
        // Guards against the loop passing because no spot was strong enough to be tested.
        EXPECT_GT(strong, 10);
        // far from every spot and the beam: background and noise only
        double sum = 0;
        int count = 0;
        for (int x = 2; x < 12; ++x) {
            sum += image->data()[2 * image->width() + x];
            ++count;
        }
        // The mean covers ten pixels of row 2, columns 2 to 11.
        EXPECT_NEAR(sum / count, spec.background, 4 * spec.noiseSigma);
        delete image;
    }
}
