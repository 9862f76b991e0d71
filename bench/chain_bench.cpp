// The whole chain through the window on a 400-frame series of 1024 x 1024
// frames (a P 21/c crystal, bare frames, float MRC in the page cache):
// open, shift evaluation, peak hunting, merging, cell search, indexing,
// refinement and the writing of the side files, each step timed on the
// wall clock (the steps use several threads) and set against a floor of its
// own measured in the same repetition:
//
//   open     reading the bytes of the files the opener reads (project, frame 1);
//            the open is timed with the events it leaves pending
//   shifts   reading the bytes of every frame
//   peaks    the FFTs peak hunting must do: one real-to-complex forward and
//            one complex-to-real inverse 1024^2 transform per frame (the
//            band pass; the low pass is summed about the spots), on as many
//            threads as the hunt uses
//   merge    one pass copying every raw peak
//   cell     the sort by length of the difference vectors of the merged
//            reflections
//   index    the fractional indices of every merged reflection
//   refine   the differences of every pair of indexed peaks on each frame
//   write    writing as many bytes as the side files hold with fwrite
//
// The hunt merges its peaks; "peaks" is the hunt less a second merge of the
// same peaks, which is the "merge" figure. The first paint of the window's
// 3D views comes before the chain and is reported apart
// (views_first_paint_s), so that the hunt's merge and the merge timed apart
// paint the same warm views. Memory: the peak resident set of
// each step over the resident set before it (the peak is reset through
// /proc/self/clear_refs before every step), against the bytes of the series'
// pixels (400 x 1024^2 floats); and the peak resident set of the whole chain,
// in MiB and over the window's own resident set before the chain as a
// fraction of the series' pixels.
//
// The first repetition is a first run on a new machine: no wisdom file (the
// process starts with none), and the shift evaluation follows the open at
// once, while the frame size's plans are still being measured (fresh = 1).
// The later repetitions find the measured plans (fresh = 0). total_x is the
// whole chain against the sum of its steps' floors; road_x is the whole
// chain against the road's own floor (floor_s: reading the frames plus
// their real-input transforms on the hunt's threads, the shifts' and the
// peaks' floors), and frames_x the steps that read the frames (shifts and
// peaks) against it. cell_a .. cell_gamma are the refined cell (Å, degrees),
// to compare the accuracy of two versions by.
#include "app/mainwindow.h"
#include "benchsupport.h"
#include "frames/framereadahead.h"
#include "frames/peakhunting.h"
#include "image/fft2dplan.h"
#include "reciprocal/cellhunting.h"
#include "support/syntheticseries.h"
#include "viewers/originalimgscene.h"
#include "viewers/selrectitem.h"
#include "viewers/tabwidget.h"
#include "viewers/messageedit.h"
#include "viewers/tablemodel.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <array>
#include <cmath>
#include <malloc.h>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct ChainSeries
{
    QTemporaryDir dir;
    SyntheticSeries series;
    bool ok = false;

    explicit ChainSeries(int frames = 400)
    {
        ok = generateSyntheticSeries(chainSeriesSpec(frames), dir.path(), series);
    }
};

ChainSeries &chainSeries()
{
    static ChainSeries s;
    return s;
}

// The first frames of the chain's series, for the benchmarks that need
// fewer than 400.
ChainSeries &shortChainSeries(int frames)
{
    static std::map<int, std::unique_ptr<ChainSeries>> all;
    std::unique_ptr<ChainSeries> &s = all[frames];
    if (!s)
        s = std::make_unique<ChainSeries>(frames);
    return *s;
}

// kB from a line of /proc/self/status.
long statusKb(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

void resetPeakResident()
{
    std::FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (f) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

struct Step
{
    double seconds = 0;
    double floor = 0;
    double extraMb = 0;  // peak resident set over the one before the step
};

template <typename F>
Step timed(F &&f)
{
    Step s;
    const long before = statusKb("VmRSS");
    resetPeakResident();
    QElapsedTimer t;
    t.start();
    f();
    s.seconds = 1e-9 * double(t.nsecsElapsed());
    s.extraMb = double(statusKb("VmHWM") - before) / 1024.0;
    return s;
}

template <typename F>
double wall(F &&f)
{
    QElapsedTimer t;
    t.start();
    f();
    return 1e-9 * double(t.nsecsElapsed());
}

double readBytes(const QStringList &paths)
{
    return wall([&] {
        for (const QString &p : paths) {
            const std::string path = p.toStdString();
            const std::size_t size = fileSizeOf(path);
            benchmark::DoNotOptimize(freadWhole(path, size));
        }
    });
}

// Whether the hunt transforms back in place of the spectrum: once that plan
// is measured, or always in builds whose search has only that way.
template <class Plan>
auto searchesInPlace(Plan &plan, int) -> decltype(plan.isInPlaceMeasured(1024, 1024))
{
    return plan.isInPlaceMeasured(1024, 1024);
}
template <class Plan>
bool searchesInPlace(Plan &, long)
{
    return true;
}

double parallelFfts(int frames, int threads)
{
    return wall([&] {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([=] {
                Fft2dPlan plan;
                CImgObj<float> image;
                CImgObj<COMPLEX> half;
                CImgObj<float> back;
                image.resize(1024, 1024);
                image.setZero();
                half.resize(1024 / 2 + 1, 1024);
                // (the inverse the hunt ran: in place, or into a second
                // buffer while that plan is not measured)
                const bool inPlace = searchesInPlace(plan, 0);
                if (!inPlace)
                    back.resize(1024, 1024);
                for (int f = t; f < frames; f += threads) {
                    plan.forwardReal(image.data(), half.data(), 1024, 1024);
                    if (inPlace)
                        plan.inverseRealInPlace(half.data(), 1024, 1024, false);
                    else
                        plan.inverseReal(half.data(), back.data(), 1024, 1024, false);
                }
            });
        for (std::thread &t : pool)
            t.join();
    });
}

// The direct cell (edges in Å, angles in degrees) of a reciprocal basis;
// false for a basis that is not three independent vectors.
bool directCellOf(const QList<Vec3D> &b, double cell[6])
{
    if (b.size() != 3)
        return false;
    auto cross = [](const Vec3D &u, const Vec3D &v) {
        return std::array<double, 3>{double(u.y) * v.z - double(u.z) * v.y, double(u.z) * v.x - double(u.x) * v.z,
                                     double(u.x) * v.y - double(u.y) * v.x};
    };
    const std::array<double, 3> c0 = cross(b[1], b[2]), c1 = cross(b[2], b[0]), c2 = cross(b[0], b[1]);
    const double volume = double(b[0].x) * c0[0] + double(b[0].y) * c0[1] + double(b[0].z) * c0[2];
    if (volume == 0)
        return false;
    const std::array<double, 3> d[3] = {c0, c1, c2};
    auto length = [](const std::array<double, 3> &u) { return std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]); };
    auto angle = [&](const std::array<double, 3> &u, const std::array<double, 3> &v) {
        return std::acos((u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (length(u) * length(v))) * 180.0 / M_PI;
    };
    for (int i = 0; i < 3; ++i)
        cell[i] = length(d[i]) / std::fabs(volume);
    cell[3] = angle(d[1], d[2]);
    cell[4] = angle(d[2], d[0]);
    cell[5] = angle(d[0], d[1]);
    return true;
}

double sortOfDifferenceVectors(const QList<Peak3D> &reflections, double cellRangeMin, double cellRangeMax)
{
    DifferenceVectors vectors =
        buildDifferenceVectors(reflections, float(1.0 / cellRangeMin), float(1.0 / cellRangeMax));
    return wall([&] {
        std::sort(vectors.begin(), vectors.end(),
                  [](const DifferenceVector &a, const DifferenceVector &b) { return a.length < b.length; });
        benchmark::DoNotOptimize(vectors.data());
    });
}

double pairDifferences(const QList<Peak3D> &points)
{
    return wall([&] {
        double sum = 0;
        for (int i = 0; i < points.size(); ++i)
            for (int j = i + 1; j < points.size(); ++j)
                sum += double(points[i].xyz.x - points[j].xyz.x) + double(points[i].xyz.y - points[j].xyz.y) +
                       double(points[i].xyz.z - points[j].xyz.z);
        benchmark::DoNotOptimize(sum);
    });
}

void BM_WholeChain(benchmark::State &state)
{
    ensureApplication();
    ChainSeries &s = chainSeries();
    if (!s.ok) {
        state.SkipWithError("series not written");
        return;
    }
    const SyntheticSeries &series = s.series;
    const double seriesMb = double(series.spec.frameCount) * 1024.0 * 1024.0 * 4.0 / (1024.0 * 1024.0);
    const int threads = usableCores();
    Step open, shifts, peaks, merge, cell, index, refine, write;
    long merged = 0, indexedPeaks = 0;
    double refinedCell[6] = {};
    double peakMb = 0, windowMb = 0, viewsFirstPaint = 0;
    // Only the process's first chain plans its sizes afresh, unless a
    // wisdom file is named (TESRAP_CHAIN_WISDOM, see BM_ChainSteps).
    static int chainsRun = 0;
    const QString wisdom = qEnvironmentVariable("TESRAP_CHAIN_WISDOM");
    const bool fresh = chainsRun++ == 0 && wisdom.isEmpty();
    if (!wisdom.isEmpty())
        setFftWisdomFile(QFile::encodeName(wisdom).toStdString());
    for (auto _ : state) {
        // Each repetition starts from a heap with nothing free kept resident
        // (the earlier ones' windows and floors leave their freed blocks in
        // the process for reuse), as the process of a user's window does.
        malloc_trim(0);
        auto w = std::make_unique<MainWindow>();
        w->resize(1400, 1000);
        w->show();
        QCoreApplication::processEvents();
        // The first paint of each 3D view in a new window is the window's,
        // not a step's: on the software OpenGL of a test display it is
        // mostly the driver compiling its pipeline (70 to 110 ms a view),
        // and it would fall into whichever step shows the view first (the
        // hunt shows both, while the merge timed apart below finds them
        // painted). Each 3D tab is shown once here, timed apart.
        viewsFirstPaint = wall([&] {
            for (int tab : {1, 2, 0}) {
                w->tabWidget->setCurrentIndex(tab);
                QCoreApplication::processEvents();
            }
        });
        windowMb = double(statusKb("VmRSS")) / 1024.0;
        peakMb = 0;
        const auto notePeak = [&] { peakMb = std::max(peakMb, double(statusKb("VmHWM")) / 1024.0); };

        // The open includes the paint it leaves pending (the peaks of a
        // series that has them are shown in the 3D view), which would
        // otherwise fall into the next step.
        open = timed([&] {
            w->openFiles({series.projectPath});
            QCoreApplication::processEvents();
        });
        notePeak();
        open.floor = readBytes({series.projectPath, series.framePaths.front()});

        w->selectionSizeActions[1]->trigger();
        w->imageScene->selectionItem()->setPos(QPointF(515, 507));
        shifts = timed([&] { w->runShiftEvaluation(); });
        notePeak();
        shifts.floor = readBytes(series.framePaths);

        const Step hunt = timed([&] { w->runPeakHunting(); });
        notePeak();
        merge = timed([&] { w->peakReduction3D(); });
        notePeak();
        peaks = hunt;
        peaks.seconds = hunt.seconds - merge.seconds;
        peaks.floor = parallelFfts(series.spec.frameCount, threads);
        merge.floor = wall([&] {
            QList<Peak3D> all;
            for (const QList<Peak3D> &frame : w->peaks.peaksPerFrame)
                all.append(frame);
            benchmark::DoNotOptimize(all.size());
        });
        merged = w->peaks.mergedPeaks.size();

        w->selectionGroupTable->selectRow(0);
        cell = timed([&] { w->searchCellButton->click(); });
        notePeak();
        cell.floor = sortOfDifferenceVectors(w->peaks.mergedPeaks, w->params.cellRangeMin, w->params.cellRangeMax);

        w->outputIndexingCheck->setChecked(true);
        index = timed([&] { w->indexButton->click(); });
        notePeak();
        index.floor = wall([&] {
            const QList<Vec3D> &b = w->cell.unitCellBasis;
            double sum = 0;
            for (const Peak3D &p : w->peaks.mergedPeaks)
                for (int i = 0; i < 3 && b.size() == 3; ++i)
                    sum += double(p.xyz.x) * b[i].x + double(p.xyz.y) * b[i].y + double(p.xyz.z) * b[i].z;
            benchmark::DoNotOptimize(sum);
        });

        refine = timed([&] { w->runRefinementButton->click(); });
        notePeak();
        refine.floor = wall([&] {
            for (const QList<Peak3D> &frame : w->peaks.indexedPeaksPerFrame)
                pairDifferences(frame);
        });
        indexedPeaks = 0;
        for (const QList<Peak3D> &frame : w->peaks.indexedPeaksPerFrame)
            indexedPeaks += frame.size();
        if (!directCellOf(w->cell.unitCellBasis, refinedCell))
            std::fill(refinedCell, refinedCell + 6, 0.0);

        const QString base = series.directory + QLatin1Char('/') + series.spec.baseName;
        write = timed([&] {
            w->writePeakList(base + QStringLiteral(".pk"));
            w->saveShiftFile(base + QStringLiteral(".sc"));
            w->saveProjectUnitCellFile();
            w->outputIndexedReflectionsOnFrames();
        });
        notePeak();
        write.floor = wall([&] {
            qint64 bytes = 0;
            for (const char *suffix : {".pk", ".sc", ".uc", ".ipf"})
                bytes += QFileInfo(base + QLatin1String(suffix)).size();
            const std::vector<char> data(std::size_t(bytes), 'x');
            const QString scratch = series.directory + QStringLiteral("/floor.bin");
            std::FILE *f = std::fopen(scratch.toLocal8Bit().constData(), "wb");
            if (f) {
                std::fwrite(data.data(), 1, data.size(), f);
                std::fclose(f);
            }
            QFile::remove(scratch);
        });
    }
    double total = 0, totalFloor = 0;
    auto report = [&](const char *name, const Step &step) {
        state.counters[std::string(name) + "_s"] = step.seconds;
        state.counters[std::string(name) + "_x"] = step.floor > 0 ? step.seconds / step.floor : 0;
        state.counters[std::string(name) + "_mem"] = step.extraMb / seriesMb;
        total += step.seconds;
        totalFloor += step.floor;
    };
    report("open", open);
    report("shifts", shifts);
    report("peaks", peaks);
    report("merge", merge);
    report("cell", cell);
    report("index", index);
    report("refine", refine);
    report("write", write);
    state.counters["total_s"] = total;
    state.counters["total_x"] = totalFloor > 0 ? total / totalFloor : 0;
    const double roadFloor = shifts.floor + peaks.floor;
    state.counters["floor_s"] = roadFloor;
    state.counters["road_x"] = roadFloor > 0 ? total / roadFloor : 0;
    state.counters["frames_x"] = roadFloor > 0 ? (shifts.seconds + peaks.seconds) / roadFloor : 0;
    const char *cellNames[] = {"cell_a", "cell_b", "cell_c", "cell_alpha", "cell_beta", "cell_gamma"};
    for (int i = 0; i < 6; ++i)
        state.counters[cellNames[i]] = refinedCell[i];
    state.counters["fresh"] = fresh ? 1 : 0;
    state.counters["views_first_paint_s"] = viewsFirstPaint;
    state.counters["peak_MiB"] = peakMb;
    state.counters["window_MiB"] = windowMb;
    state.counters["peak_over_window"] = (peakMb - windowMb) / seriesMb;
    state.counters["threads"] = threads;
    state.counters["merged"] = double(merged);
    state.counters["indexedPeaks"] = double(indexedPeaks);
}

BENCHMARK(BM_WholeChain)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

namespace {

// The memory of a hunt on one worker and on every core: the process's peak
// resident set during "Run" of the peak search and its resident set after
// it, on the chain's series opened in a new window (the peak reset before
// the hunt; the hunt's merge and 3D views included).
void BM_PeakHuntingMemory(benchmark::State &state)
{
    ensureApplication();
    ChainSeries &s = chainSeries();
    if (!s.ok) {
        state.SkipWithError("series not written");
        return;
    }
    double before = 0, peak = 0, after = 0;
    for (auto _ : state) {
        auto w = std::make_unique<MainWindow>();
        w->resize(1400, 1000);
        w->show();
        w->openFiles({s.series.projectPath});
        w->peakHuntingThreads = int(state.range(0));
        QCoreApplication::processEvents();
        before = double(statusKb("VmRSS")) / 1024.0;
        resetPeakResident();
        w->runPeakHunting();
        peak = double(statusKb("VmHWM")) / 1024.0;
        after = double(statusKb("VmRSS")) / 1024.0;
    }
    state.counters["workers"] = double(state.range(0) > 0 ? state.range(0) : usableCores());
    state.counters["before_MiB"] = before;
    state.counters["peak_MiB"] = peak;
    state.counters["after_MiB"] = after;
}
BENCHMARK(BM_PeakHuntingMemory)->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

namespace {

// The steps of the chain after peak hunting, each timed again on every
// iteration in one window: a series of range(0) frames of the chain's
// crystal is opened, its shifts evaluated and its peaks hunted once; then
// every iteration merges, searches the cell on the first merged group,
// indexes with its result files, refines from difference vectors and writes
// the side files. The counters are the mean seconds of each step.
void BM_ChainSteps(benchmark::State &state)
{
    ensureApplication();
    ChainSeries &s = shortChainSeries(int(state.range(0)));
    if (!s.ok) {
        state.SkipWithError("series not written");
        return;
    }
    const SyntheticSeries &series = s.series;
    // (TESRAP_CHAIN_WISDOM: a wisdom file, so that two runs plan their
    // transforms alike and hunt the same peaks)
    const QString wisdom = qEnvironmentVariable("TESRAP_CHAIN_WISDOM");
    if (!wisdom.isEmpty())
        setFftWisdomFile(QFile::encodeName(wisdom).toStdString());
    auto w = std::make_unique<MainWindow>();
    w->resize(1400, 1000);
    w->show();
    QCoreApplication::processEvents();
    w->openFiles({series.projectPath});
    w->selectionSizeActions[1]->trigger();
    w->imageScene->selectionItem()->setPos(QPointF(515, 507));
    w->runShiftEvaluation();
    w->runPeakHunting();
    w->outputIndexingCheck->setChecked(true);
    const QString base = series.directory + QLatin1Char('/') + series.spec.baseName;
    double merge = 0, cell = 0, index = 0, refine = 0, write = 0;
    for (auto _ : state) {
        merge += wall([&] { w->peakReduction3D(); });
        w->selectionGroupTable->selectRow(0);
        cell += wall([&] { w->searchCellButton->click(); });
        index += wall([&] { w->indexButton->click(); });
        refine += wall([&] { w->runRefinementButton->click(); });
        write += wall([&] {
            w->writePeakList(base + QStringLiteral(".pk"));
            w->saveShiftFile(base + QStringLiteral(".sc"));
            w->saveProjectUnitCellFile();
            w->outputIndexedReflectionsOnFrames();
        });
    }
    // With TESRAP_CHAIN_DUMP naming a folder, what the steps leave (the
    // files, the log without its time stamps, the peak table) is copied
    // there, to compare two versions byte for byte.
    const QString dump = qEnvironmentVariable("TESRAP_CHAIN_DUMP");
    if (!dump.isEmpty()) {
        QDir().mkpath(dump);
        for (const char *suffix : {".pk", ".sc", ".uc", ".ipf", ".hkl", ".p4p"}) {
            QFile::remove(dump + QStringLiteral("/chain") + QLatin1String(suffix));
            QFile::copy(base + QLatin1String(suffix), dump + QStringLiteral("/chain") + QLatin1String(suffix));
        }
        QFile log(dump + QStringLiteral("/log.txt"));
        if (log.open(QIODevice::WriteOnly))
            log.write(w->messageEdit->toPlainText()
                          .replace(QRegularExpression(QStringLiteral("\\d\\d:\\d\\d:\\d\\d")), QStringLiteral("hh:mm:ss"))
                          .toUtf8());
        QFile table(dump + QStringLiteral("/table.txt"));
        if (table.open(QIODevice::WriteOnly)) {
            const QAbstractItemModel *m = w->peakTableModel;
            for (int r = 0; r < m->rowCount(); ++r) {
                QStringList cells;
                for (int c = 0; c < m->columnCount(); ++c)
                    cells << m->data(m->index(r, c), Qt::DisplayRole).toString();
                table.write((cells.join(QLatin1Char('\t')) + QLatin1Char('\n')).toUtf8());
            }
        }
    }
    const double n = double(state.iterations());
    state.counters["merge_s"] = merge / n;
    state.counters["cell_s"] = cell / n;
    state.counters["index_s"] = index / n;
    state.counters["refine_s"] = refine / n;
    state.counters["write_s"] = write / n;
    state.counters["steps_s"] = (merge + cell + index + refine + write) / n;
    state.counters["merged"] = double(w->peaks.mergedPeaks.size());
}
BENCHMARK(BM_ChainSteps)->Arg(100)->Arg(400)->Iterations(5)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

namespace {

// The median, least and largest of a list of figures.
struct Spread
{
    double median = 0, least = 0, largest = 0;
};
Spread spreadOf(std::vector<double> v)
{
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.least = v.front();
    s.largest = v.back();
    return s;
}

void reportSpread(benchmark::State &state, const char *name, const std::vector<double> &values)
{
    const Spread s = spreadOf(values);
    state.counters[std::string(name)] = s.median;
    state.counters[std::string(name) + "_min"] = s.least;
    state.counters[std::string(name) + "_max"] = s.largest;
}

// The chain's shift step alone, many times in one window on the series the
// process generated once: "Run" of the shift evaluation on a 64 x 64 region
// on the beam against the single-threaded fread of all 400 frames, each
// pair timed in turn on the wall clock. Reports the median, least and
// largest time and ratio of the repetitions. The argument is the number of
// reading threads (0: the window's own choice).
void BM_ChainShiftEvaluation(benchmark::State &state)
{
    ensureApplication();
    ChainSeries &s = chainSeries();
    if (!s.ok) {
        state.SkipWithError("series not written");
        return;
    }
    auto w = std::make_unique<MainWindow>();
    w->resize(1400, 1000);
    w->show();
    QCoreApplication::processEvents();
    w->openFiles({s.series.projectPath});
    w->shiftEvaluationThreads = int(state.range(0));
    std::vector<double> seconds, floors, ratios;
    bool shiftsFirst = true;
    for (auto _ : state) {
        w->selectionSizeActions[1]->trigger();
        w->imageScene->selectionItem()->setPos(QPointF(515, 507));
        QCoreApplication::processEvents();
        double run = 0, floor = 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == shiftsFirst)
                run = wall([&] { w->runShiftEvaluation(); });
            else
                floor = readBytes(s.series.framePaths);
        }
        shiftsFirst = !shiftsFirst;
        state.SetIterationTime(run);
        seconds.push_back(run);
        floors.push_back(floor);
        ratios.push_back(floor > 0 ? run / floor : 0);
    }
    reportSpread(state, "shifts_s", seconds);
    reportSpread(state, "floor_s", floors);
    reportSpread(state, "ratio", ratios);
    state.counters["frames"] = double(w->shifts.shiftCorrections.size());
    // The shift file's bytes, to compare versions by: a 32-bit FNV-1a sum.
    QFile written(s.series.directory + QLatin1Char('/') + s.series.spec.baseName + QStringLiteral(".sc"));
    std::uint32_t sum = 2166136261u;
    if (written.open(QIODevice::ReadOnly))
        for (const char c : written.readAll())
            sum = (sum ^ std::uint8_t(c)) * 16777619u;
    state.counters["sc_fnv"] = double(sum);
}
BENCHMARK(BM_ChainShiftEvaluation)->Arg(0)->Arg(1)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The chain's opening alone: a new window each time opens the series'
// project, against reading the bytes of the project file and frame 1; the
// paint it leaves pending is timed on its own ("paint_s").
void BM_ChainOpen(benchmark::State &state)
{
    ensureApplication();
    ChainSeries &s = chainSeries();
    if (!s.ok) {
        state.SkipWithError("series not written");
        return;
    }
    std::vector<double> seconds, paints, floors, ratios;
    for (auto _ : state) {
        auto w = std::make_unique<MainWindow>();
        w->resize(1400, 1000);
        w->show();
        QCoreApplication::processEvents();
        const double run = wall([&] { w->openFiles({s.series.projectPath}); });
        const double paint = wall([&] { QCoreApplication::processEvents(); });
        paints.push_back(paint);
        const double floor = readBytes({s.series.projectPath, s.series.framePaths.front()});
        state.SetIterationTime(run);
        seconds.push_back(run);
        floors.push_back(floor);
        ratios.push_back(floor > 0 ? run / floor : 0);
    }
    reportSpread(state, "open_s", seconds);
    reportSpread(state, "paint_s", paints);
    reportSpread(state, "floor_s", floors);
    reportSpread(state, "ratio", ratios);
}
BENCHMARK(BM_ChainOpen)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
