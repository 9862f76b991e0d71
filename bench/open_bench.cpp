// Opening a project: a generated 400-frame series with about 100,000 peaks
// in its peak list and its shift corrections, opened through the window's
// opener (project file, hot pixels, peak list, shift file, file table, the
// mapping into reciprocal space and the raw 3D view, the unit cell).
//
// Baselines of the same run: reading the peak-list bytes and splitting them
// into lines, and one plain pass over the peaks that touches every record.
// Needs a display (xvfb-run): the window holds OpenGL widgets.
#include "app/mainwindow.h"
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

OpenFixture &fixture()
{
    static OpenFixture *f = nullptr;
    if (f)
        return *f;
    ensureApplication();
    f = new OpenFixture;
    SyntheticSeriesSpec spec;
    spec.baseName = QStringLiteral("bench");
    spec.a = 24;
    spec.b = 28;
    spec.c = 33;
    spec.beta = 100;
    spec.width = spec.height = 2048;
    spec.beamCentre = QPointF(1024.5, 1020.25);
    spec.pixelSize = 0.0008;
    spec.dStarMax = 1.2;
    spec.excitationLimit = 0.0025;
    spec.frameCount = 400;
    spec.tiltStart = -50;
    spec.tiltStep = 0.25;
    spec.sweepLength = 10;
    spec.renderedFrames = 1;  // only the first frame is ever shown on opening
    generateSeriesProject(spec, f->dir.path(), f->series, TruePeakList | TrueShifts | TrueUnitCell | TrueHotPixels);
    f->window = std::make_unique<MainWindow>();
    return *f;
}

void BM_OpenProject(benchmark::State &state)
{
    OpenFixture &f = fixture();
    for (auto _ : state) {
        const int opened = f.window->loadDataset(f.series.projectPath);
        benchmark::DoNotOptimize(opened);
    }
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

} // namespace
