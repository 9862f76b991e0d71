// The detector defects of a series as the window shows them: found when the
// series opens and logged once, the "Detector" entry of the mask table,
// drawn with the polygons under "Show", honoured by the live search and by
// the peak hunt, removed by "Clear" and found again when the series is
// opened again; a series without defects gets no entry.
#include "app/mainwindow.h"
#include "support/gui/roadwalk.h"
#include "support/camerapresets.h"
#include "support/cameraseries.h"
#include "support/gui/logreader.h"
#include "support/seriesproject.h"
#include "support/syntheticseries.h"
#include "viewers/markitem.h"
#include "viewers/messageedit.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGraphicsPathItem>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

// The hybrid-pixel camera on an even background, so that every defect it
// made can be found on six frames (far from the beam the falling background
// holds a few counts, where dead pixels and the border rows hardly show).
SyntheticSeriesSpec hybridSeries()
{
    SyntheticSeriesSpec spec = siliconOnCamera(applyEvenBackgroundHybridPixelCamera);
    spec.frameCount = 10;  // 6 frames
    spec.tiltStart = -5;
    spec.baseName = QStringLiteral("cross");
    return spec;
}

QPushButton *maskButton(const MainWindow &w, const QString &text)
{
    for (QPushButton *b : w.maskTable->parentWidget()->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Points on the cross of wide pixels (within 6 px of its lines) that lie
// on no spot of the frame.
int spuriousOnTheCross(const SyntheticSeries &s, int frame, const QList<QPointF> &points)
{
    int n = 0;
    for (const QPointF &p : points) {
        bool nearLine = false;
        for (const SyntheticCamera::Line &line : s.spec.camera.lines) {
            const double v = line.row ? p.y() : p.x();
            nearLine = nearLine || (v > line.first - 7 && v < line.first + line.width + 6);
        }
        bool onSpot = false;
        for (const SyntheticSpot &spot : s.spotsPerFrame[frame])
            onSpot = onSpot || std::hypot(spot.x - p.x(), spot.y - p.y()) <= 2;
        n += nearLine && !onSpot;
    }
    return n;
}

QList<QPointF> crossPositions(const MainWindow &w)
{
    QList<QPointF> points;
    for (const CrossItem *item : w.crossMarkers)
        points << item->pos();
    return points;
}

} // namespace

TEST(DetectorMask, FoundOnOpeningShownHonouredAndCleared)
{
    QTemporaryDir dir;
    SyntheticSeries truth;
    QString error;
    ASSERT_TRUE(generateSeriesProject(hybridSeries(), dir.path(), truth, 0, &error)) << error.toStdString();
    MainWindow w;
    w.resize(1400, 1000);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const int before = logTexts(w.messageEdit).size();
    w.openFiles({truth.projectPath});
    waitForFrameSurvey(w);
    ASSERT_EQ(w.series.frameFiles.size(), truth.framePaths.size());

    const int width = truth.spec.width, height = truth.spec.height;
    const DetectorDefects *defects = w.peaks.peakHuntingMask.detectorDefects();
    ASSERT_NE(defects, nullptr);
    // The generator's dead pixels off the lines found (and the frame's outer
    // ring, not looked at), logged once with the rest.
    int dead = 0;
    for (const QPoint &p : truth.deadPixels)
        dead += !std::binary_search(defects->rows.begin(), defects->rows.end(), p.y()) &&
                !std::binary_search(defects->columns.begin(), defects->columns.end(), p.x()) && p.x() > 0 &&
                p.y() > 0 && p.x() < width - 1 && p.y() < height - 1;
    const QStringList logged = logTexts(w.messageEdit).mid(before).filter(QStringLiteral("Detector defects"));
    ASSERT_EQ(logged.size(), 1);
    const QString expected =
        QStringLiteral("Detector defects found in %1 sampled frames: %2 dead, ").arg(truth.framePaths.size()).arg(dead);
    EXPECT_TRUE(logged.front().startsWith(expected)) << logged.front().toStdString();
    EXPECT_EQ(int(defects->hot.size() + defects->saturated.size()), truth.cameraHotPixels.size());
    EXPECT_TRUE(logged.front().contains(QStringLiteral(", %1 rows and %2 columns of differing counts")
                                            .arg(defects->rows.size())
                                            .arg(defects->columns.size())))
        << logged.front().toStdString();
    // every line of wide pixels among them (and the border bands)
    for (const SyntheticCamera::Line &line : truth.spec.camera.lines)
        for (int j = line.first; j < line.first + line.width; ++j) {
            const std::vector<int> &lines = line.row ? defects->rows : defects->columns;
            EXPECT_TRUE(std::binary_search(lines.begin(), lines.end(), j)) << j;
        }
    EXPECT_TRUE(std::binary_search(defects->rows.begin(), defects->rows.end(), 0));
    EXPECT_TRUE(std::binary_search(defects->columns.begin(), defects->columns.end(), width - 1));
    const std::vector<std::int32_t> pixels = defects->pixels();

    // the table's entry, and its drawing under "Show"
    ASSERT_EQ(w.maskTable->rowCount(), 1);
    EXPECT_EQ(w.maskTable->item(0, 0)->text(), QStringLiteral("Detector"));
    ASSERT_NE(w.detectorMaskItem, nullptr);
    EXPECT_FALSE(w.detectorMaskItem->isVisible());
    w.showMaskCheck->setChecked(true);
    EXPECT_TRUE(w.detectorMaskItem->isVisible());
    EXPECT_EQ(w.detectorMaskItem->path().boundingRect(), QRectF(0, 0, width, height));
    EXPECT_EQ(w.detectorMaskItem->pen().color(), QColor(Qt::yellow));

    // The live search on the frame shown and the hunt: the same spots on
    // frame 1, none of them made by the cross.
    w.peakThresholdBox->setValue(4);  // above this camera's band-passed noise
    w.showFoundPeaksCheck->setChecked(true);
    const QList<QPointF> live = crossPositions(w);
    EXPECT_EQ(spuriousOnTheCross(truth, 0, live), 0);
    QTest::mouseClick(w.runPeakHuntingButton, Qt::LeftButton);
    ASSERT_EQ(w.peaks.peaksPerFrame.size(), truth.framePaths.size());
    QList<QPointF> hunted;
    for (const Peak3D &p : w.peaks.peaksPerFrame[0])
        hunted << QPointF(p.x, p.y);
    EXPECT_EQ(hunted, live);
    for (int f = 0; f < truth.framePaths.size(); ++f) {
        QList<QPointF> points;
        for (const Peak3D &p : w.peaks.peaksPerFrame[f])
            points << QPointF(p.x, p.y);
        EXPECT_EQ(spuriousOnTheCross(truth, f, points), 0) << "frame " << f;
    }

    // "Clear" takes the entry away, and the cross makes peaks again
    w.frameSlider->setValue(1);
    QPushButton *clear = maskButton(w, QStringLiteral("Clear"));
    ASSERT_NE(clear, nullptr);
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(w.maskTable->rowCount(), 0);
    EXPECT_EQ(w.detectorMaskItem, nullptr);
    EXPECT_EQ(w.peaks.peakHuntingMask.detectorDefects(), nullptr);
    EXPECT_FALSE(w.showMaskCheck->isChecked());
    // (fewer than a threshold for the whole frame let through: the cross
    // raises the noise of the tiles it crosses, and the threshold there)
    EXPECT_GT(spuriousOnTheCross(truth, 0, crossPositions(w)), 0);

    // opening the series again finds them again
    w.openFiles({truth.projectPath});
    ASSERT_NE(w.peaks.peakHuntingMask.detectorDefects(), nullptr);
    EXPECT_EQ(w.peaks.peakHuntingMask.detectorDefects()->pixels(), pixels);
    ASSERT_EQ(w.maskTable->rowCount(), 1);
    EXPECT_EQ(w.maskTable->item(0, 0)->text(), QStringLiteral("Detector"));
}

TEST(DetectorMask, ASeriesWithoutDefectsHasNoEntry)
{
    QTemporaryDir dir;
    SyntheticSeriesSpec spec = hybridSeries();
    spec.camera.deadFraction = 0;
    spec.camera.hotPixelCount = 0;
    spec.camera.lines.clear();
    spec.camera.borderWidth = 0;
    SyntheticSeries truth;
    ASSERT_TRUE(generateSeriesProject(spec, dir.path(), truth, 0));
    MainWindow w;
    const int before = logTexts(w.messageEdit).size();
    w.openFiles({truth.projectPath});
    ASSERT_EQ(w.series.frameFiles.size(), truth.framePaths.size());
    EXPECT_TRUE(logTexts(w.messageEdit).mid(before).filter(QStringLiteral("Detector")).isEmpty());
    EXPECT_EQ(w.maskTable->rowCount(), 0);
    EXPECT_EQ(w.detectorMaskItem, nullptr);
    EXPECT_EQ(w.peaks.peakHuntingMask.detectorDefects(), nullptr);
}
