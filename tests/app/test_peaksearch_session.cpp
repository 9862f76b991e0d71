// A user's session on the "Peak Search" page: a synthetic project is opened
// with its hot pixels, shift corrections and an earlier peak list whose
// peaks carry group tags; a mask over the direct beam is loaded; "Show Found
// Peaks" is switched on and "Run" pressed. The peaks found must be the
// spots the generator put in, the peak list is rewritten without the old
// tags, the mapped peaks lie on the true lattice points and are merged. The crosses
// over the frame follow the frame slider; the mask and the rotation-axis
// line appear and hide with their controls.
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "frames/detectordefects.h"
#include "frames/frameloading.h"
#include "frames/peaklistfile.h"
#include "image/fft2dplan.h"
#include "support/gui/logreader.h"
#include "support/seriesproject.h"
#include "support/syntheticseries.h"
#include "viewers/markitem.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"
#include "viewers/tabwidget.h"
#include "viewers/vexawidget.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGraphicsLineItem>
#include <QGraphicsPolygonItem>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <cmath>
#include <cstring>

namespace {

SyntheticSeriesSpec huntingSeries()
{
    SyntheticSeriesSpec spec;
    spec.width = 640;
    spec.height = 640;
    spec.pixelSize = 0.001;
    spec.beamCentre = QPointF(320.25, 318.5);
    spec.frameCount = 16;
    spec.tiltStart = -4.0;
    spec.baseName = QStringLiteral("hunt");
    return spec;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A square mask of half size 24 about the direct beam of every frame (the
// drift keeps it within a few pixels).
QString writeBeamMask(const SyntheticSeries &s, const QString &dir)
{
    const QString path = dir + QStringLiteral("/beam.msk");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return QString();
    const double cx = s.spec.beamCentre.x(), cy = s.spec.beamCentre.y(), r = 24;
    QTextStream out(&file);
    out << "# beam stop\n";
    out << "7 " << cx - r << ' ' << cy - r << '\n' << "7 " << cx + r << ' ' << cy - r << '\n';
    out << "7 " << cx + r << ' ' << cy + r << '\n' << "7 " << cx - r << ' ' << cy + r << '\n';
    return path;
}

void click(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

// The button of the mask group labelled text, or null.
QPushButton *maskButton(const MainWindow &w, const QString &text)
{
    QPushButton *found = nullptr;
    for (QPushButton *b : w.maskTable->parentWidget()->findChildren<QPushButton *>())
        if (b->text() == text)
            found = b;
    return found;
}

QList<QPointF> crossPositions(const MainWindow &w)
{
    QList<QPointF> points;
    for (const CrossItem *item : w.crossMarkers) {
        EXPECT_EQ(item->scene(), w.imageScene);
        points << item->pos();
    }
    return points;
}

QList<QPointF> peakPositions(const QList<Peak3D> &peaks)
{
    QList<QPointF> points;
    for (const Peak3D &p : peaks)
        points << QPointF(p.x, p.y);
    return points;
}

class PeakSearchSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QString error;
        ASSERT_TRUE(generateSeriesProject(huntingSeries(), dir.path(), truth, TrueHotPixels | TrueShifts, &error))
            << error.toStdString();
        // the earlier peak list: every spot in group 3
        ASSERT_TRUE(writeTruePeakList(truth, sideFilePath(truth, QStringLiteral("pk")),
                                      [](int, int) { return QStringLiteral("1000000000000000"); }));
        w.resize(1400, 1000);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.openFiles({truth.projectPath});
        ASSERT_EQ(w.series.frameFiles.size(), truth.spec.frameCount);
        ASSERT_EQ(w.shifts.shiftCorrections.size(), truth.spec.frameCount);
    }
    void TearDown() override { Dialogs::setAnswerer({}); }

    void loadMaskThroughTheButton(const QString &path)
    {
        Dialogs::setAnswerer([path](const Dialogs::Request &r) {
            Dialogs::Answer answer;
            EXPECT_EQ(r.kind, Dialogs::Request::OpenFile);
            EXPECT_EQ(r.title, QStringLiteral("Load Peak Hunting Mask"));
            EXPECT_EQ(r.filter, QStringLiteral("Mask Files (*.msk);;All Files (*.*)"));
            answer.files << path;
            return answer;
        });
        QPushButton *load = maskButton(w, QStringLiteral("Load..."));
        ASSERT_NE(load, nullptr);
        click(load);
        Dialogs::setAnswerer({});
    }

    QTemporaryDir dir;
    SyntheticSeries truth;
    MainWindow w;
};

} // namespace

TEST_F(PeakSearchSession, RunFindsTheTrueSpotsAndTheOverlaysFollowTheFrame)
{
    const QString maskPath = writeBeamMask(truth, dir.path());
    loadMaskThroughTheButton(maskPath);
    ASSERT_EQ(w.maskTable->rowCount(), 1);
    EXPECT_EQ(w.maskTable->item(0, 0)->text(), QStringLiteral("4"));
    EXPECT_TRUE(w.showMaskCheck->isChecked());
    ASSERT_EQ(w.maskItems.size(), 1);
    EXPECT_TRUE(w.maskItems[0]->isVisible());
    EXPECT_EQ(w.maskItems[0]->zValue(), 300);
    click(w.showMaskCheck);
    EXPECT_FALSE(w.maskItems[0]->isVisible());
    click(w.showMaskCheck);
    EXPECT_TRUE(w.maskItems[0]->isVisible());

    click(w.showFoundPeaksCheck);
    ASSERT_TRUE(w.showFoundPeaksCheck->isChecked());
    const int logBefore = logLines(w.messageEdit).size();
    click(w.runPeakHuntingButton);
    EXPECT_FALSE(w.runningPeakHunting);
    EXPECT_EQ(w.runPeakHuntingButton->text(), QStringLiteral("Run"));
    EXPECT_FALSE(w.isBusy());

    // the log: started, one line per frame, saved, finished
    const QList<LogLine> log = logLines(w.messageEdit).mid(logBefore);
    ASSERT_GE(log.size(), truth.spec.frameCount + 3);
    EXPECT_TRUE(log.first().text.endsWith(QStringLiteral(">Peak hunting started.")));
    EXPECT_EQ(log.first().colour, QColor(0, 0, 0xFF));
    ASSERT_EQ(w.peaks.peaksPerFrame.size(), truth.spec.frameCount);
    for (int i = 0; i < truth.spec.frameCount; ++i)
        EXPECT_EQ(log[1 + i].text, QStringLiteral("%1 peaks found on frame #%2")
                                       .arg(w.peaks.peaksPerFrame[i].size(), 4)
                                       .arg(i + 1, 4));
    const QString pkPath = sideFilePath(truth, QStringLiteral("pk"));
    EXPECT_EQ(log[1 + truth.spec.frameCount].text, QStringLiteral("Peak list saved to %1.").arg(pkPath));
    // merged into reflections, then the finished line
    EXPECT_TRUE(log[log.size() - 2].text.endsWith(QStringLiteral("peaks remained after merging.")));
    EXPECT_FALSE(w.peaks.mergedPeaks.isEmpty());
    EXPECT_TRUE(log.last().text.contains(QStringLiteral(">Peak hunting finished in ")));
    for (const LogLine &line : log)
        EXPECT_NE(line.colour, QColor(0xFF, 0, 0)) << line.text.toStdString();
    EXPECT_EQ(w.tabWidget->currentIndex(), 1);

    // recall, accuracy and false peaks against the truth; IDs without gaps
    const double noise = truth.spec.noiseSigma;
    int strong = 0, strongFound = 0, found = 0, falsePeaks = 0, nextId = 0;
    QPolygonF mask = w.peaks.peakHuntingMask.getPolygons().value(0);
    for (int f = 0; f < truth.spec.frameCount; ++f) {
        const QList<Peak3D> &peaks = w.peaks.peaksPerFrame[f];
        const QList<SyntheticSpot> &spots = truth.spotsPerFrame[f];
        for (const Peak3D &p : peaks) {
            EXPECT_EQ(p.id, nextId++);
            EXPECT_EQ(p.frame, f);
            EXPECT_FALSE(mask.containsPoint(QPointF(p.x, p.y), Qt::OddEvenFill)) << p.x << "," << p.y;
            ++found;
            const SyntheticSpot *match = nullptr;
            for (const SyntheticSpot &s : spots)
                if (std::hypot(s.x - p.x, s.y - p.y) <= 1.0)
                    match = &s;
            if (!match) {
                ++falsePeaks;
                continue;
            }
            // mapped into reciprocal space on the true lattice point
            const double distance = std::sqrt(std::pow(p.xyz.x - match->latticePoint.x, 2) +
                                              std::pow(p.xyz.y - match->latticePoint.y, 2) +
                                              std::pow(p.xyz.z - match->latticePoint.z, 2));
            EXPECT_LE(distance, truth.spec.excitationLimit + 1e-4)
                << "frame " << f << " spot " << match->h << " " << match->k << " " << match->l;
        }
        for (const SyntheticSpot &s : spots) {
            if (s.intensity <= 10 * noise)
                continue;
            ++strong;
            for (const Peak3D &p : peaks)
                if (std::hypot(s.x - p.x, s.y - p.y) <= 1.0) {
                    ++strongFound;
                    break;
                }
        }
    }
    ASSERT_GT(strong, 50);
    EXPECT_GE(strongFound, 0.95 * strong) << strongFound << " of " << strong;
    EXPECT_LT(falsePeaks, 0.02 * found) << falsePeaks << " of " << found;

    // the peak list: the new peaks, every one in the unlabelled group alone
    QFile pk(pkPath);
    ASSERT_TRUE(pk.open(QIODevice::ReadOnly));
    const PeakListScan scan = scanPeakList(pk.readAll());
    EXPECT_EQ(scan.end, PeakListScan::Complete);
    ASSERT_EQ(scan.entries.size(), found);
    for (const PeakListEntry &e : scan.entries)
        EXPECT_EQ(e.mask, QByteArray("8000000000000000"));

    // crosses of the frame hunted last; then of the frame the slider shows
    EXPECT_EQ(crossPositions(w), peakPositions(w.peaks.peaksPerFrame.last()));
    w.tabWidget->setCurrentIndex(0);
    for (int frame : {5, 11}) {
        w.frameSlider->setValue(frame);
        EXPECT_EQ(crossPositions(w), peakPositions(w.peaks.peaksPerFrame[frame - 1])) << frame;
    }
    ASSERT_FALSE(w.crossMarkers.isEmpty());
    EXPECT_EQ(w.crossMarkers[0]->markSize(), 5);
    EXPECT_EQ(w.crossMarkers[0]->markPen().color(), QColor(Qt::green));
    // switched off, the crosses go and stay away on the next frame
    click(w.showFoundPeaksCheck);
    EXPECT_TRUE(w.crossMarkers.isEmpty());
    w.frameSlider->setValue(6);
    EXPECT_TRUE(w.crossMarkers.isEmpty());

    // the rotation-axis line through the beam of the frame shown
    EXPECT_FALSE(w.rotationAxisLine->isVisible());
    w.rotationAxisBox->setValue(0);
    click(w.showRotationAxisCheck);
    ASSERT_TRUE(w.rotationAxisLine->isVisible());
    const double beamY = truth.spec.beamCentre.y() + truth.shifts[5].y();
    EXPECT_EQ(w.rotationAxisLine->line(), QLineF(0, beamY, 640, beamY));
    EXPECT_EQ(w.rotationAxisLine->zValue(), 300);
    w.rotationAxisBox->setValue(90);
    const double beamX = truth.spec.beamCentre.x() + truth.shifts[5].x();
    EXPECT_EQ(w.rotationAxisLine->line(), QLineF(beamX, 0, beamX, 640));
    click(w.showRotationAxisCheck);
    EXPECT_FALSE(w.rotationAxisLine->isVisible());

    // clearing the mask removes its table rows and polygons
    QPushButton *clear = maskButton(w, QStringLiteral("Clear"));
    ASSERT_NE(clear, nullptr);
    click(clear);
    EXPECT_EQ(w.maskTable->rowCount(), 0);
    EXPECT_TRUE(w.maskItems.isEmpty());
    EXPECT_FALSE(w.showMaskCheck->isChecked());
    EXPECT_TRUE(w.peaks.peakHuntingMask.getPolygons().isEmpty());
}

TEST_F(PeakSearchSession, StopKeepsThePeaksAndThePeakList)
{
    const QList<QList<Peak3D>> before = w.peaks.peaksPerFrame;
    ASSERT_EQ(before.size(), truth.spec.frameCount);
    const QString pkPath = sideFilePath(truth, QStringLiteral("pk"));
    const QByteArray fileBefore = fileBytes(pkPath);

    // Stop is clicked while frame 3 is hunted; the loop leaves before frame 4.
    QObject::connect(
        w.progressBar, &QProgressBar::valueChanged, &w,
        [this](int value) {
            if (value == 3)
                click(w.runPeakHuntingButton);
        },
        Qt::QueuedConnection);
    const int logBefore = logLines(w.messageEdit).size();
    click(w.runPeakHuntingButton);

    const QList<LogLine> log = logLines(w.messageEdit).mid(logBefore);
    int frameLines = 0;
    for (const LogLine &line : log)
        frameLines += line.text.contains(QStringLiteral("peaks found on frame #"));
    EXPECT_EQ(frameLines, 3);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().text.endsWith(QStringLiteral(">Peak hunting did not finish.")));
    EXPECT_EQ(log.last().colour, QColor(0xFF, 0, 0));
    EXPECT_EQ(w.runPeakHuntingButton->text(), QStringLiteral("Run"));
    EXPECT_FALSE(w.runningPeakHunting);
    EXPECT_EQ(fileBytes(pkPath), fileBefore);
    ASSERT_EQ(w.peaks.peaksPerFrame.size(), before.size());
    for (int f = 0; f < before.size(); ++f)
        EXPECT_EQ(peakPositions(w.peaks.peaksPerFrame[f]), peakPositions(before[f])) << f;
}

namespace {

// Notes, for every paint event of a 3D view that draws (a view whose
// drawing is held back takes the event and draws nothing), whether the
// window then held merged reflections.
class DrawingsOfView : public QObject
{
public:
    DrawingsOfView(VexaWidget *view, const MainWindow &window) : view_(view), window_(window)
    {
        view_->installEventFilter(this);
    }
    ~DrawingsOfView() override { view_->removeEventFilter(this); }
    QList<bool> mergedWhenDrawn;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && view_->updatesEnabled())
            mergedWhenDrawn << !window_.peaks.mergedPeaks.isEmpty();
        return false;
    }

private:
    VexaWidget *view_;
    const MainWindow &window_;
};

} // namespace

// The raw view is in front when the run ends; its new peaks are drawn once
// the merge is done (when the view is shown again), not while the merge
// pumps events with the view still in front.
TEST_F(PeakSearchSession, TheRawViewIsDrawnWithTheNewPeaksOnlyAfterTheMerge)
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    ASSERT_EQ(w.tabWidget->currentWidget(), w.view3DRaw);
    ASSERT_TRUE(w.peaks.mergedPeaks.isEmpty());
    DrawingsOfView drawings(w.view3DRaw, w);
    click(w.runPeakHuntingButton);
    ASSERT_FALSE(w.peaks.mergedPeaks.isEmpty());
    EXPECT_EQ(w.tabWidget->currentWidget(), w.view3DRaw);
    for (int i = 0; i < 20 && drawings.mergedWhenDrawn.isEmpty(); ++i)
        QTest::qWait(10);
    ASSERT_FALSE(drawings.mergedWhenDrawn.isEmpty());
    for (bool merged : drawings.mergedWhenDrawn)
        EXPECT_TRUE(merged);
}

namespace {

// Every field a peak search fills, compared bit for bit.
bool samePeak(const Peak3D &a, const Peak3D &b)
{
    auto bits = [](double v) {
        quint64 u;
        std::memcpy(&u, &v, sizeof u);
        return u;
    };
    return bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) && bits(a.xCentred) == bits(b.xCentred) &&
           bits(a.yCentred) == bits(b.yCentred) && std::memcmp(&a.xyz, &b.xyz, sizeof a.xyz) == 0 &&
           bits(a.intensity) == bits(b.intensity) && bits(a.intensity2D) == bits(b.intensity2D) &&
           bits(a.dStar) == bits(b.dStar) && bits(a.tilt) == bits(b.tilt) && a.frame == b.frame && a.id == b.id;
}

// The log of a run without its clock: the time stamps in front of '>' and
// the duration of the finished line.
QStringList withoutTimes(const QList<LogLine> &lines)
{
    QStringList out;
    for (const LogLine &line : lines) {
        QString text = line.text;
        const int mark = text.indexOf(QLatin1Char('>'));
        if (mark >= 0)
            text = text.mid(mark);
        const int finished = text.indexOf(QStringLiteral(" finished in "));
        if (finished >= 0)
            text.truncate(finished + 9);
        out << text + QLatin1Char(' ') + line.colour.name();
    }
    return out;
}

} // namespace

TEST_F(PeakSearchSession, OneWorkerAndManyGiveTheSamePeaksLogAndFiles)
{
    const QString pkPath = sideFilePath(truth, QStringLiteral("pk"));
    struct Run
    {
        QList<QList<Peak3D>> peaks;
        QList<Peak3D> merged;
        QStringList log;
        QByteArray pk;
    };
    auto hunt = [&](int threads) {
        w.peakHuntingThreads = threads;
        const int before = logLines(w.messageEdit).size();
        click(w.runPeakHuntingButton);
        return Run{w.peaks.peaksPerFrame, w.peaks.mergedPeaks, withoutTimes(logLines(w.messageEdit).mid(before)),
                   fileBytes(pkPath)};
    };
    // A size first planned by estimate gets its measured plan from a
    // background thread, and the two differ in the last bits: both runs
    // are made with the measured plans.
    hunt(0);
    waitForFftMeasurements();
    const Run one = hunt(1);
    const Run many = hunt(5);
    w.peakHuntingThreads = 0;

    ASSERT_EQ(one.peaks.size(), truth.spec.frameCount);
    ASSERT_EQ(many.peaks.size(), one.peaks.size());
    int total = 0;
    for (int f = 0; f < one.peaks.size(); ++f) {
        ASSERT_EQ(many.peaks[f].size(), one.peaks[f].size()) << f;
        for (int i = 0; i < one.peaks[f].size(); ++i)
            EXPECT_TRUE(samePeak(many.peaks[f][i], one.peaks[f][i])) << "frame " << f << " peak " << i;
        total += one.peaks[f].size();
    }
    EXPECT_GT(total, 100);
    ASSERT_EQ(many.merged.size(), one.merged.size());
    for (int i = 0; i < one.merged.size(); ++i)
        EXPECT_TRUE(samePeak(many.merged[i], one.merged[i])) << "reflection " << i;
    EXPECT_EQ(many.log, one.log);
    EXPECT_GE(one.log.size(), truth.spec.frameCount + 3);
    EXPECT_FALSE(one.pk.isEmpty());
    EXPECT_EQ(many.pk, one.pk);
}

// The workers repair the frames' detector defects in the frames themselves
// for the search: the frame the window shows after the hunt holds the
// pixels of its file, as a frame chosen with the slider would.
TEST(PeakSearchWithDefects, FrameShownAfterTheHuntHoldsThePixelsOfItsFile)
{
    // hot pixels in no hot-pixel file, for the survey at open to find
    QTemporaryDir dir;
    SyntheticSeries truth;
    QString error;
    ASSERT_TRUE(generateSeriesProject(huntingSeries(), dir.path(), truth, TrueShifts, &error)) << error.toStdString();
    MainWindow w;
    w.resize(1400, 1000);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.openFiles({truth.projectPath});
    ASSERT_EQ(w.series.frameFiles.size(), truth.spec.frameCount);
    click(w.runPeakHuntingButton);
    ASSERT_EQ(w.peaks.peaksPerFrame.size(), truth.spec.frameCount);
    const DetectorDefects *defects =
        w.peaks.peakHuntingMask.detectorDefectsFor(truth.spec.width, truth.spec.height);
    ASSERT_NE(defects, nullptr);
    ASSERT_FALSE(defects->pixels().empty());
    ASSERT_FALSE(w.series.frameImages.empty());
    const CImgObj<float> *shown = w.series.frameImages.front();
    ASSERT_NE(shown, nullptr);

    std::vector<int> hotX, hotY;
    w.hotPixelColumnsAndRows(hotX, hotY);
    std::vector<CImgObj<float> *> read;
    ASSERT_EQ(readFrameFile(truth.framePaths.back(), hotX, hotY, read), FrameLoadStatus::Loaded);
    ASSERT_FALSE(read.empty());
    ASSERT_EQ(shown->width(), read.front()->width());
    ASSERT_EQ(shown->height(), read.front()->height());
    EXPECT_EQ(std::memcmp(shown->data(), read.front()->data(),
                          sizeof(float) * std::size_t(shown->width()) * std::size_t(shown->height())),
              0);
    for (CImgObj<float> *image : read)
        delete image;
}
