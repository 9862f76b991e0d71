// Opening a project: a generated 400-frame series with about 100,000 peaks
// in its peak list and its shift corrections, opened through the window's
// opener (project file, hot pixels, peak list, shift file, file table, the
// mapping into reciprocal space and the raw 3D view, the unit cell).
//
// Baselines of the same run: reading the peak-list bytes and splitting them
// into lines, and one plain pass over the peaks that touches every record.
//
// The detector defects an opening looks for: BM_OpenTwelveFrames opens a
// project of 12 rendered 2048 x 2048 frames (all of them sampled),
// BM_SurveyDetectorDefects is the survey alone on those frames (on a worker
// a core, and on one), against
// BM_ReadTwelveFrames, the frames read one after another.
// Needs a display (xvfb-run): the window holds OpenGL widgets.
#include "app/mainwindow.h"
#include "frames/detectordefects.h"
#include "frames/framereadahead.h"
#include "frames/frameloading.h"
#include "image/imgobj.h"
#include "support/seriesproject.h"
#include "support/syntheticseries.h"
#include "viewers/vexawidget.h"

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace {

struct OpenFixture
{
    QTemporaryDir dir;
    SyntheticSeries series;
    std::unique_ptr<MainWindow> window;
};

// The series of spec with the side files written and a window to open it
// in, made once by the caller's static pointer.
OpenFixture *makeOpenFixture(const SyntheticSeriesSpec &spec, unsigned sideFiles)
{
    ensureApplication();
    auto *f = new OpenFixture;
    generateSeriesProject(spec, f->dir.path(), f->series, sideFiles);
    f->window = std::make_unique<MainWindow>();
    return f;
}

OpenFixture &fixture()
{
    static OpenFixture *f = nullptr;
    if (f)
        return *f;
    SyntheticSeriesSpec spec = largeSeriesSpec();
    spec.baseName = QStringLiteral("bench");
    spec.dStarMax = 1.2;
    spec.renderedFrames = 1;  // only the first frame is ever shown on opening
    f = makeOpenFixture(spec, TruePeakList | TrueShifts | TrueUnitCell | TrueHotPixels);
    return *f;
}

// The fixture's project opened again and again.
void openRepeatedly(benchmark::State &state, OpenFixture &f)
{
    for (auto _ : state) {
        const int opened = f.window->loadDataset(f.series.projectPath);
        benchmark::DoNotOptimize(opened);
    }
}

void BM_OpenProject(benchmark::State &state)
{
    OpenFixture &f = fixture();
    openRepeatedly(state, f);
    state.counters["frames"] = f.window->series.frameFiles.size();
    state.counters["peaks"] = f.window->view3DRaw->pointCount();
}
BENCHMARK(BM_OpenProject)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The mapping and the display window alone, on the peaks just opened.
void BM_MapAndShowPeaks(benchmark::State &state)
{
    OpenFixture &f = fixture();
    f.window->loadDataset(f.series.projectPath);
    for (auto _ : state) {
        f.window->transformPeaksTo3D();
        f.window->showPeaksIn3D();
    }
    state.counters["peaks"] = f.window->view3DRaw->pointCount();
}
BENCHMARK(BM_MapAndShowPeaks)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Baseline: the peak-list bytes read and split into lines.
void BM_ReadPeakListBytes(benchmark::State &state)
{
    OpenFixture &f = fixture();
    const QString path = sideFilePath(f.series, QStringLiteral("pk"));
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        const QList<QByteArray> lines = bytes.split('\n');
        benchmark::DoNotOptimize(lines.size());
    }
}
BENCHMARK(BM_ReadPeakListBytes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Baseline: one pass over the peaks that copies every record.
void BM_CopyPeaksPass(benchmark::State &state)
{
    OpenFixture &f = fixture();
    f.window->loadDataset(f.series.projectPath);
    const QList<QList<Peak3D>> &peaks = f.window->peaks.peaksPerFrame;
    for (auto _ : state) {
        QList<QList<Peak3D>> copy;
        copy.reserve(peaks.size());
        for (const QList<Peak3D> &frame : peaks) {
            QList<Peak3D> out;
            out.reserve(frame.size());
            for (const Peak3D &p : frame)
                out.append(p);
            copy.append(out);
        }
        benchmark::DoNotOptimize(copy.size());
    }
}
BENCHMARK(BM_CopyPeaksPass)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Twelve rendered 2048 x 2048 frames with a few hot pixels in no list.
OpenFixture &twelveFrames()
{
    static OpenFixture *f = nullptr;
    if (f)
        return *f;
    SyntheticSeriesSpec spec;
    spec.baseName = QStringLiteral("twelve");
    spec.width = spec.height = 2048;
    spec.beamCentre = QPointF(1024.5, 1020.25);
    spec.pixelSize = 0.0008;
    spec.frameCount = 12;
    spec.hotPixelCount = 12;
    f = makeOpenFixture(spec, 0);
    return *f;
}

void BM_OpenTwelveFrames(benchmark::State &state)
{
    OpenFixture &f = twelveFrames();
    openRepeatedly(state, f);
    const DetectorDefects *defects = f.window->peaks.peakHuntingMask.detectorDefects();
    state.counters["defect_pixels"] = defects ? defects->pixelCount() : 0;
}
BENCHMARK(BM_OpenTwelveFrames)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_SurveyDetectorDefects(benchmark::State &state)
{
    OpenFixture &f = twelveFrames();
    const int workers = state.range(0) > 0 ? int(state.range(0)) : usableCores();
    int pixels = 0;
    for (auto _ : state)
        pixels = surveyDetectorDefects(f.series.framePaths, {}, {}, workers).pixelCount();
    state.counters["defect_pixels"] = pixels;
    state.counters["workers"] = workers;
}
// /0: a worker a core, as the window runs it; /1: one worker
BENCHMARK(BM_SurveyDetectorDefects)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Baseline: the twelve frames read one after another.
void BM_ReadTwelveFrames(benchmark::State &state)
{
    OpenFixture &f = twelveFrames();
    for (auto _ : state)
        for (const QString &path : f.series.framePaths) {
            std::vector<CImgObj<float> *> images;
            readFrameFile(path, {}, {}, images);
            for (CImgObj<float> *image : images)
                delete image;
        }
}
BENCHMARK(BM_ReadTwelveFrames)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace
