// Shift evaluation of a 400-frame series of 1024 x 1024 frames with a
// 256 x 256 reference region.
//
// Baseline of the same run, in turns with the subject: 400 times a forward
// and an inverse transform of 256 x 256 through the FFT layer, the least a
// correlation of each frame's region needs.
//  - BM_ShiftEvaluationCore: the numeric body (ShiftEvaluator: cut, forward
//    transform, mask, correlation, Fourier shift, the aligned region for the
//    view, and the direct beam at the end) over frames held in memory.
//  - BM_ShiftEvaluationWindow: "Run" of the window, frames read from MRC
//    files (eight distinct files listed in turn, so that they come from the
//    page cache), the table, the view and the shift file included.
// Needs a display (xvfb-run) for the window benchmark.
#include "app/mainwindow.h"
#include "frames/shiftevaluation.h"
#include "image/fft2dplan.h"
#include "image/mrcfile.h"
#include "support/syntheticseries.h"
#include "viewers/originalimgscene.h"
#include "viewers/selrectitem.h"

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kFrames = 400;
constexpr int kDistinct = 8;
constexpr int kSide = 256;

struct ShiftFixture
{
    QTemporaryDir dir;
    SyntheticSeries series;
    std::vector<std::unique_ptr<CImgObj<float>>> frames;  // the distinct frames
    QString projectPath;                                  // 400 entries over them
};

ShiftFixture &fixture()
{
    static ShiftFixture *f = nullptr;
    if (f)
        return *f;
    f = new ShiftFixture;
    SyntheticSeriesSpec spec;
    spec.baseName = QStringLiteral("shiftbench");
    spec.width = spec.height = 1024;
    spec.beamCentre = QPointF(512.25, 508.5);
    spec.pixelSize = 0.0012;
    spec.frameCount = kDistinct;
    generateSyntheticSeries(spec, f->dir.path(), f->series);
    for (const QString &path : f->series.framePaths) {
        std::vector<CImgObj<float> *> images;
        readMrc(path.toStdWString(), images);
        f->frames.emplace_back(images.empty() ? new CImgObj<float> : images.front());
        for (std::size_t i = 1; i < images.size(); ++i)
            delete images[i];
    }
    QByteArray project = "CCDPIXELSIZE 0.0012\nWAVELENGTH 0.0251\nROTATIONAXIS 30\nFILELIST\n";
    for (int i = 0; i < kFrames; ++i)
        project += "FILE " + QFileInfo(f->series.framePaths.at(i % kDistinct)).fileName().toUtf8() + " "
                   + QByteArray::number(-50 + 0.25 * i) + " 0 " + QByteArray::number(-50 + 0.25 * i) + "\n";
    project += "ENDFILELIST\n";
    f->projectPath = f->dir.filePath(QStringLiteral("long.vexa"));
    QFile file(f->projectPath);
    if (file.open(QIODevice::WriteOnly))
        file.write(project);
    return *f;
}

// 400 x (forward + inverse) of the region size through the layer.
struct FftBaseline
{
    Fft2dPlan plan;
    CImgObj<COMPLEX> buffer;
    FftBaseline()
    {
        buffer.resize(kSide, kSide);
        for (int i = 0; i < kSide * kSide; ++i)
            buffer.data()[i] = COMPLEX{float(i % 97), 0.0f};
        plan.initialize(kSide, kSide);
    }
    void run()
    {
        for (int i = 0; i < kFrames; ++i) {
            plan.transform(buffer.data(), kSide, kSide, -1);
            plan.transform(buffer.data(), kSide, kSide, 1);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
};

void BM_ShiftEvaluationCore(benchmark::State &state)
{
    ShiftFixture &f = fixture();
    FftBaseline baseline;
    Fft2dPlan plan;
    const ShiftRegion region{512 - kSide / 2, 508 - kSide / 2, kSide};
    CImgObj<float> aligned;
    runPaired(
        state, [] {}, [&] { baseline.run(); }, 1,
        [&] {
            ShiftEvaluator evaluator(plan);
            evaluator.start(region);
            QPointF shift;
            for (int i = 0; i < kFrames; ++i)
                evaluator.addFrame(*f.frames[std::size_t(i % kDistinct)], shift, &aligned);
            benchmark::DoNotOptimize(evaluator.findDirectBeam(kFrames));
        });
    state.counters["frames"] = kFrames;
}
BENCHMARK(BM_ShiftEvaluationCore)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(5.0);

void BM_ShiftEvaluationWindow(benchmark::State &state)
{
    ensureApplication();
    ShiftFixture &f = fixture();
    FftBaseline baseline;
    MainWindow window;
    window.loadDataset(f.projectPath);
    runPaired(
        state,
        [&] {
            window.selectionSizeActions[3]->trigger();
            window.imageScene->selectionItem()->setPos(QPointF(512, 508));
        },
        [&] { baseline.run(); }, 1, [&] { window.runShiftButton->click(); });
    state.counters["frames"] = window.shifts.shiftCorrections.size();
}
BENCHMARK(BM_ShiftEvaluationWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(5.0);

} // namespace
