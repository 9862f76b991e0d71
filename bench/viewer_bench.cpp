// The frame view: showing one frame (8-bit scaling and the picture) against
// a plain display-scaling pass over the same frame, and auto-play through a
// series read from the page cache.
//
// Needs a display (run under xvfb-run); the window is shown so that play
// includes painting.
#include "app/application.h"
#include "app/mainwindow.h"
#include "image/histogram.h"
#include "image/imgobj.h"
#include "image/mrcfile.h"
#include "viewers/originalimgscene.h"
#include "viewers/textdatawidget.h"

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <sys/resource.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// A diffraction-like frame: noisy background, a few hundred spots and a
// bright centre.
std::unique_ptr<CImgObj<float>> syntheticFrame(int w, int h, unsigned seed)
{
    auto frame = std::make_unique<CImgObj<float>>();
    frame->resize(w, h);
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(120.0f, 15.0f);
    float *p = frame->data();
    for (int i = 0; i < w * h; ++i)
        p[i] = noise(random);
    std::uniform_int_distribution<int> px(4, w - 5), py(4, h - 5);
    for (int s = 0; s < 300; ++s) {
        const int cx = px(random), cy = py(random);
        const float peak = 500.0f + 50.0f * (s % 40);
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                p[(cy + dy) * w + cx + dx] += peak / (1 + dx * dx + dy * dy);
    }
    for (int dy = -20; dy <= 20; ++dy)
        for (int dx = -20; dx <= 20; ++dx)
            p[(h / 2 + dy) * w + w / 2 + dx] += 16000.0f / (1 + 0.05f * (dx * dx + dy * dy));
    return frame;
}

// Baseline: one display-scaling pass by percentiles over the frame.
void BM_ScaleToDisplayByPercentile(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    auto frame = syntheticFrame(n, n, 1);
    std::vector<unsigned char> out(static_cast<std::size_t>(n) * n);
    for (auto _ : state) {
        scaleToDisplayByPercentile(frame->data(), out.data(), frame->count(), 0.001f, 0.001f, 1000, 0, 255);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ScaleToDisplayByPercentile)->Arg(2048)->Unit(benchmark::kMillisecond);

// The scene shows a frame by the contrast range: the 8-bit display image
// and the picture drawn through the colour table.
void BM_SceneShowFrame(benchmark::State &state)
{
    ensureApplication();
    const int n = static_cast<int>(state.range(0));
    auto frame = syntheticFrame(n, n, 1);
    OriginalImgScene scene(nullptr);
    scene.setShowProgress(false);
    const std::vector<CImgObj<float> *> frames{frame.get()};
    const std::vector<QPointF> ranges{QPointF(80, 2000)};
    for (auto _ : state) {
        scene.setImagesWithRanges(frames, ranges);
        benchmark::DoNotOptimize(scene.currentIndex());
    }
}
BENCHMARK(BM_SceneShowFrame)->Arg(2048)->Unit(benchmark::kMillisecond);

// The window redraws the shown frame after a contrast change: the scene as
// above and the pixel-value view (not shown here, so it copies nothing).
void BM_WindowRefreshFrame(benchmark::State &state)
{
    ensureApplication();
    const int n = static_cast<int>(state.range(0));
    MainWindow w;
    w.series.frameImages.push_back(syntheticFrame(n, n, 1).release());
    for (auto _ : state)
        w.refreshImageView();
}
BENCHMARK(BM_WindowRefreshFrame)->Arg(2048)->Unit(benchmark::kMillisecond);

// The picture alone: the scene switches between two display images of
// n x n, each switch painting the shown one through the colour table into
// the picture and making the pixmap.
void BM_ScenePicture(benchmark::State &state)
{
    ensureApplication();
    const int n = static_cast<int>(state.range(0));
    OriginalImgScene scene(nullptr);
    scene.setShowProgress(false);
    auto a = syntheticFrame(n, n, 1);
    auto b = syntheticFrame(n, n, 2);
    scene.setImagesWithRanges({a.get(), b.get()}, {QPointF(80, 2000), QPointF(80, 2000)});
    int next = 1;
    for (auto _ : state) {
        scene.switchToIndex(next);
        next = 1 - next;
        benchmark::DoNotOptimize(scene.currentIndex());
    }
}
BENCHMARK(BM_ScenePicture)->Arg(2048)->Unit(benchmark::kMillisecond);

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// One frame step in the shown window, as the frame box gives it: a 2048 x
// 2048 float MRC frame (page cache) read, scaled, painted and handed to the
// pixel view, whose dock is hidden (0) or shown (1).  The counter
// "page_faults" is the mean number of minor page faults per step: about
// 4 100 for every 16 MiB buffer mapped afresh, near 0 when the frame
// buffers and the picture are reused.
void BM_WindowStepFrame(benchmark::State &state)
{
    ensureApplication();
    const bool dockShown = state.range(0) != 0;
    const int n = 2048;
    const int count = 4;
    QTemporaryDir dir;
    QStringList files;
    for (int f = 0; f < count; ++f) {
        auto frame = syntheticFrame(n, n, static_cast<unsigned>(f + 1));
        const QString path = QDir(dir.path()).filePath(QStringLiteral("s%1.mrc").arg(f));
        if (!writeMrc(std::vector<CImgObj<float> *>{frame.get()}, path.toStdWString())) {
            state.SkipWithError("cannot write the series");
            return;
        }
        files << path;
    }
    MainWindow w;
    w.resize(1400, 1000);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w)) {
        state.SkipWithError("no display");
        return;
    }
    w.openFiles(files);
    w.textDataDock->setVisible(dockShown);
    QCoreApplication::processEvents();
    int next = 2;
    // Two rounds through the series before counting.
    for (int i = 0; i < 2 * count; ++i) {
        w.frameSpinBox->setValue(next);
        next = next % count + 1;
    }
    QCoreApplication::processEvents();
    const long faultsBefore = minorFaults();
    for (auto _ : state) {
        w.frameSpinBox->setValue(next);
        next = next % count + 1;
        QCoreApplication::processEvents();
    }
    state.counters["page_faults"] = static_cast<double>(minorFaults() - faultsBefore) / state.iterations();
}
BENCHMARK(BM_WindowStepFrame)->Arg(0)->Arg(1)->ArgName("dock")->Unit(benchmark::kMillisecond);

// Auto-play at a "Delay" of 0 ms through 100 frames of 1024 x 1024 (16-bit
// MRC files in the page cache), window shown: frames per second.
void BM_PlayThroughSeries(benchmark::State &state)
{
    ensureApplication();
    const int count = 100;
    const int n = 1024;
    QTemporaryDir dir;
    QStringList files;
    {
        CImgObj<short> frame16;
        frame16.resize(n, n);
        for (int f = 0; f < count; ++f) {
            auto frame = syntheticFrame(n, n, static_cast<unsigned>(f + 1));
            for (int i = 0; i < n * n; ++i)
                frame16.data()[i] = static_cast<short>(std::min(frame->data()[i], 32767.0f));
            const QString path = QDir(dir.path()).filePath(QStringLiteral("f%1.mrc").arg(f, 3, 10, QLatin1Char('0')));
            if (!writeMrc(std::vector<CImgObj<short> *>{&frame16}, path.toStdWString())) {
                state.SkipWithError("cannot write the series");
                return;
            }
            files << path;
        }
    }
    // Into the page cache.
    for (const QString &path : files) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            benchmark::DoNotOptimize(file.readAll().size());
    }

    MainWindow w;
    w.resize(1400, 1000);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w)) {
        state.SkipWithError("no display");
        return;
    }
    w.openFiles(files);
    w.playDelayBox->setValue(0);
    std::int64_t played = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.frameSpinBox->setValue(1);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        w.playImageForward();
        while (w.playDirection != 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        played += w.frameSpinBox->value() - 1;
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(played), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayThroughSeries)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
