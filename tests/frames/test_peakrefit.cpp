// The sub-pixel refit of peaks on generated frames with noise, background
// and the beam's halo: from whole-pixel starts and from starts a fraction
// of a pixel off, the fits do not give up on a width that runs towards
// zero, and a second refit of the refitted positions stays where the first
// one ended.
#include "fit/lorentzian2dfit.h"
#include "frames/frameloading.h"
#include "frames/peakrefinement.h"
#include "support/syntheticseries.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <memory>

namespace {

// One generated frame with its true spot positions; trueX[i] and trueY[i] belong to the same spot.
// The unique_ptr owns the pixels, so the struct can be moved but not copied.
struct FramePeaks
{
    std::unique_ptr<CImgObj<float>> image;
    QList<double> trueX, trueY;
};

// Generates the frames once for the suite and keeps them in memory, since the files go away with
// the temporary directory when the setup returns.
class PeakRefit : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QTemporaryDir dir;
        SyntheticSeriesSpec spec;
        spec.frameCount = 8;
        spec.tiltStep = 2.0;
        SyntheticSeries series;
        ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), series));
        frames = new std::vector<FramePeaks>;
        for (int f = 0; f < spec.frameCount; ++f) {
            std::vector<CImgObj<float> *> images;
            ASSERT_EQ(readFrameFile(series.framePaths[f], {}, {}, images), FrameLoadStatus::Loaded);
            FramePeaks fp;
            // The reader hands over raw pointers. The first image goes to the unique_ptr and the
            // loop deletes the rest, so each has one owner.
            fp.image.reset(images.front());
            for (size_t k = 1; k < images.size(); ++k)
                delete images[k];
            for (const SyntheticSpot &s : series.spotsPerFrame[f]) {
                fp.trueX << s.x;
                fp.trueY << s.y;
            }
            frames->push_back(std::move(fp));
        }
    }
    static void TearDownTestSuite()
    {
        delete frames;
        frames = nullptr;
    }

    static inline std::vector<FramePeaks> *frames = nullptr;
};

} // namespace

TEST_F(PeakRefit, WidthsNeverEndAFitAndASecondRefitStaysPut)
{
    struct Start { const char *name; double offset; bool whole; };
    // A true position of (12.4, 7.4) starts at (12, 7) in the first case and at (12.7, 7.1) in the
    // second, about 0.42 px away along the diagonal.
    const Start starts[] = {{"whole pixels", 0.0, true}, {"0.3 px off", 0.3, false}};
    for (const Start &start : starts) {
        SCOPED_TRACE(start.name);
        int peaks = 0, first = 0, stayed = 0, aborted = 0, nanErrors = 0;
        for (const FramePeaks &fp : *frames) {
            QList<double> xs, ys;
            for (int i = 0; i < fp.trueX.size(); ++i) {
                xs << (start.whole ? std::round(fp.trueX[i]) : fp.trueX[i] + start.offset);
                ys << (start.whole ? std::round(fp.trueY[i]) : fp.trueY[i] - start.offset);
            }
            QList<bool> converged, again;
            const QList<std::vector<double>> fits =
                fitPeakProfiles(*fp.image, xs, ys, kPeakRefitWindow, kPeakRefitSaturation, &converged);
            // Copied after the first fit has written its refined positions into xs and ys, so the
            // second fit starts where the first ended.
            QList<double> x2 = xs, y2 = ys;
            fitPeakProfiles(*fp.image, x2, y2, kPeakRefitWindow, kPeakRefitSaturation, &again);
            for (int i = 0; i < xs.size(); ++i) {
                ++peaks;
                first += converged[i];
                aborted += fits[i][SpotFitInfo] < 0;
                nanErrors += !std::isfinite(fits[i][SpotFitErrorsBegin + 1]) ||
                             !std::isfinite(fits[i][SpotFitErrorsBegin + 3]);
                // A peak counts as stayed only if the second fit converged and moved it by less
                // than 0.01 px.
                stayed += again[i] && std::hypot(x2[i] - xs[i], y2[i] - ys[i]) < 0.01;
            }
        }
        // Without a minimum number of peaks, the checks below would also pass on none at all, as 0
        // >= 0.95 * 0.
        ASSERT_GT(peaks, 200);
        EXPECT_EQ(aborted, 0);
        EXPECT_EQ(nanErrors, 0);
        EXPECT_GE(first, 0.95 * peaks) << first << " of " << peaks;
        EXPECT_GE(stayed, 0.95 * peaks) << stayed << " of " << peaks;
    }
}
