// How long the window's event loop waits while a command runs: the longest
// gap between two ticks of a 1 ms timer (the ticks come only while events
// are taken, so a gap is the time the window did not answer), from the
// click to the command's return and the events it leaves pending (its
// paint), for each command of the road after the peak search on a large
// series:
//
//   open     the project opened (peak list, shifts, cell, the first frame
//            shown, the frame survey of a 2048 x 2048 series started)
//   merge    "Merge" of the peaks of every frame
//   cell     "Search for Unit Cell" on the merged reflections
//   index    "Index Merged Peaks" with the result files, the table and its
//            log lines
//   refine   the refinement from difference vectors (the peaks centred on
//            their spots on every frame)
//
// The series: 400 frames of 2048 x 2048 of a 24 x 28 x 33 Angstrom
// monoclinic crystal to d* 0.8, its true peaks written as the peak list
// (about 110,000 peaks, about 30,000 merged reflections). Sixteen frames
// are rendered and the others are links to them (the frames' pixels are
// read, not looked at: the open's survey and the refinement's centring read
// them). Each counter is the longest stall of its step in seconds (the
// median and the largest over the repetitions) and the step's wall time.
// Needs a display (xvfb-run).
#include "app/mainwindow.h"
#include "benchsupport.h"
#include "frames/frameloading.h"
#include "image/spots.h"
#include "support/seriesproject.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"
#include "viewers/selrectitem.h"
#include "viewers/tabwidget.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <execinfo.h>
#include <map>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// With TESRAP_STALL_TRACE set to a number of milliseconds, the window
// thread's stack is written to stderr every that many milliseconds of a
// stall (addresses for addr2line), to find what holds the window.
void writeStack(int)
{
    void *frames[64];
    const int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, 2);
    const char end[] = "----\n";
    (void)!write(2, end, sizeof end - 1);
}

// The longest time between two ticks of a 1 ms timer from start() to
// stop(); stop() counts the time since the last tick as well.
class StallWatch
{
public:
    StallWatch()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        const int trace = qEnvironmentVariableIntValue("TESRAP_STALL_TRACE");
        if (trace > 0) {
            // (a first backtrace loads what it needs here, not in the
            // signal handler, where an allocation could deadlock)
            void *first[4];
            backtrace(first, 4);
            std::signal(SIGUSR2, writeStack);
            const pthread_t window = pthread_self();
            sampler_ = std::thread([this, window, trace] {
                auto sampled = std::chrono::steady_clock::now();
                while (!quit_) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    const auto now = std::chrono::steady_clock::now();
                    const qint64 since = lastTick_.load();
                    if (running_ && since > 0 &&
                        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() - since >
                            qint64(trace) * 1000000 &&
                        now - sampled > std::chrono::milliseconds(trace)) {
                        sampled = now;
                        pthread_kill(window, SIGUSR2);
                    }
                }
            });
        }
    }
    ~StallWatch()
    {
        quit_ = true;
        if (sampler_.joinable())
            sampler_.join();
    }
    void start()
    {
        longest_ = 0;
        clock_.start();
        last_ = 0;
        wall_.start();
        timer_.start();
        tick();
        running_ = true;
    }
    // (longest stall, wall time) in seconds
    std::pair<double, double> stop()
    {
        tick();
        running_ = false;
        timer_.stop();
        return {1e-9 * double(longest_), 1e-9 * double(wall_.nsecsElapsed())};
    }

private:
    void tick()
    {
        const qint64 now = clock_.nsecsElapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
        lastTick_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    }
    QTimer timer_;
    std::thread sampler_;
    std::atomic<bool> quit_{false}, running_{false};
    std::atomic<qint64> lastTick_{0};
    QElapsedTimer clock_, wall_;
    qint64 last_ = 0, longest_ = 0;
};

struct StallSeries
{
    QTemporaryDir dir;
    SyntheticSeries series;
    bool ok = false;

    StallSeries()
    {
        SyntheticSeriesSpec spec = largeSeriesSpec();
        spec.baseName = QStringLiteral("stall");
        spec.dStarMax = 0.8;
        const int rendered = 16;
        spec.renderedFrames = rendered;
        ok = generateSeriesProject(spec, dir.path(), series, TruePeakList | TrueShifts | TrueUnitCell | TrueHotPixels);
        for (int i = rendered; ok && i < series.framePaths.size(); ++i)
            ok = QFile::link(series.framePaths.at(i % rendered), series.framePaths.at(i));
    }
};

StallSeries &stallSeries()
{
    static StallSeries s;
    return s;
}

void BM_CommandStalls(benchmark::State &state)
{
    ensureApplication();
    StallSeries &s = stallSeries();
    if (!s.ok) {
        state.SkipWithError("series not written");
        return;
    }
    const char *names[] = {"open", "merge", "cell", "index", "refine"};
    std::map<std::string, std::vector<double>> stalls, walls;
    long merged = 0, indexed = 0, peaks = 0;
    StallWatch watch;
    for (auto _ : state) {
        auto w = std::make_unique<MainWindow>();
        w->resize(1400, 1000);
        w->show();
        for (int tab : {1, 2, 0}) {
            w->tabWidget->setCurrentIndex(tab);
            QCoreApplication::processEvents();
        }
        // (each with the events it leaves pending: its paint)
        const auto step = [&](const char *name, const auto &command) {
            watch.start();
            command();
            QCoreApplication::processEvents();
            const auto measured = watch.stop();
            stalls[name].push_back(measured.first);
            walls[name].push_back(measured.second);
        };
        step(names[0], [&] { w->openFiles({s.series.projectPath}); });
        peaks = 0;
        for (const QList<Peak3D> &frame : w->peaks.peaksPerFrame)
            peaks += frame.size();
        // (the frame survey of the open ends on its own workers)
        QElapsedTimer waited;
        waited.start();
        while (w->frameSurveyPending() && waited.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        step(names[1], [&] { w->peakReduction3D(); });
        merged = w->peaks.mergedPeaks.size();
        w->selectionGroupTable->selectRow(0);
        step(names[2], [&] { w->searchCellButton->click(); });
        w->outputIndexingCheck->setChecked(true);
        step(names[3], [&] { w->indexButton->click(); });
        indexed = 0;
        for (const QList<Peak3D> &frame : w->peaks.indexedPeaksPerFrame)
            indexed += frame.size();
        step(names[4], [&] { w->runRefinementButton->click(); });
    }
    for (const char *name : names) {
        std::vector<double> v = stalls[name], t = walls[name];
        std::sort(v.begin(), v.end());
        std::sort(t.begin(), t.end());
        if (v.empty())
            continue;
        state.counters[std::string(name) + "_stall_s"] = v[v.size() / 2];
        state.counters[std::string(name) + "_stall_max_s"] = v.back();
        state.counters[std::string(name) + "_s"] = t[t.size() / 2];
    }
    state.counters["peaks"] = double(peaks);
    state.counters["merged"] = double(merged);
    state.counters["indexedPeaks"] = double(indexed);
}
BENCHMARK(BM_CommandStalls)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);

// The open of the 2048 x 2048 series again and again in one window: its
// project (peak list, shifts, cell, the first frame shown, the frame survey
// started) and its 400 frame files as a series of their own, in turns; the
// frame survey of an open is let end before the next. Counters: the median
// and the largest of the opens' longest stalls, for each kind of open, and
// of the paint each leaves pending ("_paint").
void BM_OpenStalls(benchmark::State &state)
{
    ensureApplication();
    StallSeries &s = stallSeries();
    if (!s.ok) {
        state.SkipWithError("series not written");
        return;
    }
    auto w = std::make_unique<MainWindow>();
    w->resize(1400, 1000);
    w->show();
    for (int tab : {1, 2, 0}) {
        w->tabWidget->setCurrentIndex(tab);
        QCoreApplication::processEvents();
    }
    StallWatch watch;
    std::vector<double> project, frames, projectPaint, framesPaint;
    for (auto _ : state) {
        for (int kind = 0; kind < 2; ++kind) {
            watch.start();
            w->openFiles(kind == 0 ? QStringList{s.series.projectPath} : s.series.framePaths);
            (kind == 0 ? project : frames).push_back(watch.stop().first);
            watch.start();
            QCoreApplication::processEvents();
            (kind == 0 ? projectPaint : framesPaint).push_back(watch.stop().first);
            QElapsedTimer waited;
            waited.start();
            while (w->frameSurveyPending() && waited.elapsed() < 120000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    const auto report = [&](const char *name, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        if (v.empty())
            return;
        state.counters[std::string(name) + "_stall_s"] = v[v.size() / 2];
        state.counters[std::string(name) + "_stall_max_s"] = v.back();
    };
    report("project", project);
    report("frames", frames);
    report("project_paint", projectPaint);
    report("frames_paint", framesPaint);
}
BENCHMARK(BM_OpenStalls)->Iterations(8)->UseRealTime()->Unit(benchmark::kSecond);

// The refinement's centring of the indexed peaks on their spots, on the
// chain's series (400 frames of 1024 x 1024, the peaks hunted, merged,
// indexed with the found cell): the window's centrePeaksOnSpots (the
// frames read and the spots centred on the workers) against what it did
// before, every frame with peaks read on this thread one after another and
// its spots centred there ("serial_s"), of which the centroids alone
// ("centroids_s"). identical is 1 when the window's centres equal the
// serial ones to the bit.
void BM_RefinementCentring(benchmark::State &state)
{
    ensureApplication();
    static QTemporaryDir dir;
    static SyntheticSeries series;
    static bool ok = generateSyntheticSeries(chainSeriesSpec(400), dir.path(), series);
    if (!ok) {
        state.SkipWithError("series not written");
        return;
    }
    auto w = std::make_unique<MainWindow>();
    w->resize(1400, 1000);
    w->show();
    QCoreApplication::processEvents();
    w->openFiles({series.projectPath});
    w->selectionSizeActions[1]->trigger();
    w->imageScene->selectionItem()->setPos(QPointF(515, 507));
    w->runShiftEvaluation();
    w->runPeakHunting();
    w->selectionGroupTable->selectRow(0);
    w->searchCellButton->click();
    w->indexButton->click();
    const QVector<QList<Peak3D>> indexed = w->peaks.indexedPeaksPerFrame;
    const double sigma = std::clamp(0.2 * w->params.peakRadius, 1.0, 4.0);
    const double ring = std::max(3.0 * sigma, w->params.peakRadius);
    std::vector<int> hotX, hotY;
    w->hotPixelColumnsAndRows(hotX, hotY);
    // (the seconds of the centroids alone are added to centroidSeconds)
    const auto serial = [&](double &centroidSeconds) {
        QVector<QList<Peak3D>> out = indexed;
        QElapsedTimer t;
        for (int i = 0; i < out.size(); ++i) {
            if (out.at(i).isEmpty())
                continue;
            std::vector<CImgObj<float> *> images;
            readFrameFile(w->series.frameFiles.at(i), hotX, hotY, images);
            if (!images.empty() && images.front() != nullptr) {
                t.start();
                const FloatRows rows(*images.front());
                for (Peak3D &p : out[i]) {
                    double x = p.x, y = p.y;
                    if (spotCentroid(rows, x, y, sigma, ring)) {
                        p.x = x;
                        p.y = y;
                    }
                }
                centroidSeconds += 1e-9 * double(t.nsecsElapsed());
            }
            for (CImgObj<float> *image : images)
                delete image;
        }
        return out;
    };
    std::vector<double> window, serialSeconds, centroids;
    bool identical = true;
    long peaks = 0;
    for (const QList<Peak3D> &frame : indexed)
        peaks += frame.size();
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const QVector<QList<Peak3D>> fromWindow = w->centrePeaksOnSpots(indexed);
        window.push_back(1e-9 * double(t.nsecsElapsed()));
        double centroidSeconds = 0;
        t.start();
        const QVector<QList<Peak3D>> fromSerial = serial(centroidSeconds);
        serialSeconds.push_back(1e-9 * double(t.nsecsElapsed()));
        centroids.push_back(centroidSeconds);
        for (int i = 0; i < indexed.size(); ++i)
            for (int j = 0; j < indexed.at(i).size(); ++j)
                identical = identical && fromWindow.at(i).at(j).x == fromSerial.at(i).at(j).x &&
                            fromWindow.at(i).at(j).y == fromSerial.at(i).at(j).y;
        state.SetIterationTime(window.back());
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["window_s"] = median(window);
    state.counters["serial_s"] = median(serialSeconds);
    state.counters["centroids_s"] = median(centroids);
    state.counters["identical"] = identical ? 1 : 0;
    state.counters["peaks"] = double(peaks);
}
BENCHMARK(BM_RefinementCentring)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
