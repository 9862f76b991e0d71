// The exports over a series of 400 frames of 1024 x 1024 (float MRC files in
// the page cache): the reciprocal-space volume (500^3 voxels) against one
// pass that only reads the same frames, and the SMV export of the window
// against plain fwrite of the same bytes into as many files.
#include "app/mainwindow.h"
#include "frames/frameloading.h"
#include "frames/framereadahead.h"
#include "frames/reciprocalvolume.h"
#include "image/mrcfile.h"
#include "image/smvfile.h"
#include "support/gui/dialogscript.h"

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int side = 1024;
constexpr int frameCount = 400;

// A diffraction-like frame: a background, a bright centre and a grid of
// spots, moved a little from frame to frame.
struct SeriesFiles
{
    QTemporaryDir dir;
    QStringList frames;
    QString out;

    SeriesFiles()
    {
        CImgObj<float> frame;
        frame.resize(side, side);
        for (int f = 0; f < frameCount; ++f) {
            float *p = frame.data();
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    const double dx = x - 512.3, dy = y - 510.7;
                    const double r2 = dx * dx + dy * dy;
                    double v = 40.0 + 8000.0 * std::exp(-r2 / 32.0) + 300.0 * std::exp(-r2 / 7200.0);
                    if ((x + f) % 37 < 3 && (y + 2 * f) % 41 < 3)
                        v += 1500.0;
                    p[std::size_t(y) * side + x] = float(v + ((x * 7 + y * 13 + f) % 11));
                }
            frames << dir.path() + QStringLiteral("/frame.%1.mrc").arg(f, 3, 10, QLatin1Char('0'));
            if (!writeMrc(std::vector<CImgObj<float> *>{&frame}, frames.last().toStdWString()))
                std::abort();
        }
        out = dir.path() + QStringLiteral("/out");
        QDir().mkpath(out);
    }
};

const SeriesFiles &series()
{
    static SeriesFiles s;
    return s;
}

// Baseline: every frame read once (read ahead on two workers, as the volume
// reads them) and freed.
void BM_ReadSeriesOnePass(benchmark::State &state)
{
    const SeriesFiles &s = series();
    for (auto _ : state) {
        FrameReadAhead<int> ahead(s.frames, {}, {}, 2, 2, {});
        for (int i = 0; i < frameCount; ++i) {
            ReadAheadFrame<int> frame = ahead.take(i);
            benchmark::DoNotOptimize(frame.images.data());
            frame.releaseImages();
        }
    }
}
BENCHMARK(BM_ReadSeriesOnePass)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The frames read as above and mapped into a zeroed 500^3 volume, the rows
// of each frame on state.range(0) threads (0: every core).
void BM_ReciprocalVolume(benchmark::State &state)
{
    const SeriesFiles &s = series();
    const int threads = state.range(0) > 0 ? int(state.range(0)) : usableCores();
    ReciprocalVolume volume;
    volume.setWavelength(0.0251);
    volume.setPixelSize(0.0015);
    volume.setRotationAxis(30.0);
    volume.setThreadCount(threads);
    for (auto _ : state) {
        state.PauseTiming();
        if (!volume.allocate(500, 500, 500))
            state.SkipWithError("no memory for the volume");
        state.ResumeTiming();
        FrameReadAhead<int> ahead(s.frames, {}, {}, 2, 2, {});
        for (int i = 0; i < frameCount; ++i) {
            ReadAheadFrame<int> frame = ahead.take(i);
            const double centre[2] = {512.3, 510.7};
            volume.addFrame(frame.images.front(), centre, -40.0 + 0.2 * i);
            frame.releaseImages();
        }
    }
    state.counters["threads"] = threads;
}
BENCHMARK(BM_ReciprocalVolume)->Arg(1)->Arg(4)->Arg(0)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// Writing the 500^3 float volume (500 MB) slice by slice.
void BM_ReciprocalVolumeSave(benchmark::State &state)
{
    ReciprocalVolume volume;
    if (!volume.allocate(500, 500, 500))
        state.SkipWithError("no memory for the volume");
    const QString path = series().out + QStringLiteral("/volume.mrc");
    for (auto _ : state)
        benchmark::DoNotOptimize(volume.save(path));
}
BENCHMARK(BM_ReciprocalVolumeSave)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Baseline: the bytes of 400 SMV files of 1024^2 (header and 16-bit pixels)
// written with fopen, fwrite and fclose.
void BM_FwriteSmvBytes(benchmark::State &state)
{
    const SeriesFiles &s = series();
    std::vector<char> bytes(std::size_t(SmvHeader::headerBytes) + 2u * side * side, 7);
    for (auto _ : state) {
        for (int i = 0; i < frameCount; ++i) {
            const std::string path = (s.out + QStringLiteral("/plain.%1.img").arg(i)).toStdString();
            std::FILE *f = std::fopen(path.c_str(), "wb");
            if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
                state.SkipWithError("cannot write");
            if (f != nullptr)
                std::fclose(f);
        }
    }
}
BENCHMARK(BM_FwriteSmvBytes)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// "Export SMV Images..." of the window over the series: every frame read,
// moved by its shift, converted and written whole, in series order.
void BM_ExportSmvImages(benchmark::State &state)
{
    ensureApplication();
    const SeriesFiles &s = series();
    MainWindow w;
    w.openFiles(s.frames);
    w.series.dataDir = s.out;
    w.shifts.shiftCorrections.clear();
    for (int i = 0; i < frameCount; ++i)
        w.shifts.shiftCorrections << QPointF(0.01 * i, -0.02 * i);
    w.shifts.beamCenterX = 512.3;
    w.shifts.beamCenterY = 510.7;
    for (auto _ : state)
        w.exportSMVImages();
}
BENCHMARK(BM_ExportSmvImages)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

namespace {
// The same bytes through writeSmvFile (a temporary file renamed over the
// target), the way the export writes each frame.
void BM_WriteSmvFilesWhole(benchmark::State &state)
{
    const SeriesFiles &s = series();
    const QByteArray bytes(SmvHeader::headerBytes + 2 * side * side, 7);
    for (auto _ : state) {
        for (int i = 0; i < frameCount; ++i)
            if (!writeSmvFile(bytes, s.out + QStringLiteral("/whole.%1.img").arg(i)))
                state.SkipWithError("cannot write");
    }
}
BENCHMARK(BM_WriteSmvFilesWhole)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

namespace {
// "Export Reciprocal Space..." of the window, state.range(0)^3 voxels from
// the first 20 frames: the longest the window's events wait meanwhile (a
// timer that fires on every pass of the event loop), the volume's zeroing
// and its save (state.range(0)^3 floats) included.
void BM_VolumeExportWindowHold(benchmark::State &state)
{
    ensureApplication();
    const SeriesFiles &s = series();
    const int frames = 20;
    const int n = int(state.range(0));
    MainWindow w;
    w.show();
    w.openFiles(s.frames.mid(0, frames));
    w.series.dataDir = s.out;
    w.series.projectName = QStringLiteral("hold");
    w.shifts.shiftCorrections.clear();
    for (int i = 0; i < frames; ++i)
        w.shifts.shiftCorrections << QPointF(0.01 * i, -0.02 * i);
    w.shifts.beamCenterX = 512.3;
    w.shifts.beamCenterY = 510.7;
    DialogScript script;
    script.install();
    double longest = 0;
    for (auto _ : state) {
        script.answers = {DialogScript::number(n), DialogScript::item(QStringLiteral("Raw"))};
        QElapsedTimer since;
        since.start();
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, double(since.nsecsElapsed()) / 1e6);
            since.restart();
        });
        tick.start(0);
        w.exportReciprocalVolumeAction->trigger();
        tick.stop();
        QFile::remove(s.out + QStringLiteral("/hold.mrc"));
    }
    Dialogs::setAnswerer({});
    state.counters["longest_hold_ms"] = longest;
}
BENCHMARK(BM_VolumeExportWindowHold)->Arg(500)->Arg(800)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace
