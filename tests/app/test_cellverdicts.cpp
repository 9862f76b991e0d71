// The verdicts of the cell search and of indexing on generated frames,
// through the window: a monoclinic crystal on frames whose noise is three
// times that of the clean series, searched at a threshold too low for that
// noise and at one that suits it. The search says in red that few of its
// reflections index and names the threshold, and the unit-cell panel shows
// the cell as doubtful until a search finds one that passes; the
// reflections cut by the first and the last frame are left out of the
// search and counted; indexing counts without the direct beam. Then a
// series of a hybrid-pixel camera, at the defaults and tuned by hand.
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "support/camerapresets.h"
#include "support/cellrelation.h"
#include "support/gui/logreader.h"
#include "support/gui/roadwalk.h"
#include "support/gui/toolpages.h"
#include "support/seriesproject.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"

#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QFile>
#include <QTextStream>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTableWidget>

#include <cstdio>

namespace {

SyntheticSeriesSpec noisyMonoclinic()
{
    SyntheticSeriesSpec spec;
    spec.a = 5.4;
    spec.b = 9.8;
    spec.c = 12.1;
    spec.beta = 103.5;
    spec.width = spec.height = 512;
    spec.beamCentre = QPointF(259.37, 250.82);
    spec.pixelSize = 0.005;
    spec.tiltStart = -30;
    spec.tiltStep = 0.6;
    spec.frameCount = 80;
    spec.noiseSigma = 12.0;
    return spec;
}

QList<LogLine> linesAfter(const MainWindow &w, int first)
{
    return logLines(w.messageEdit).mid(first);
}

// The place of the first line holding text, -1 for none.
int lineWith(const QList<LogLine> &lines, const QString &text)
{
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].text.contains(text))
            return i;
    return -1;
}

} // namespace

TEST(CellVerdicts, ANoisySeriesAtTooLowAThresholdAndAtOneThatSuitsIt)
{
    QTemporaryDir dir;
    SyntheticSeries truth;
    QString error;
    ASSERT_TRUE(generateSeriesProject(noisyMonoclinic(), dir.path(), truth, TrueShifts, &error)) << error.toStdString();
    MainWindow w;
    RoadWalk road(w, truth);
    road.open();
    if (HasFatalFailure())
        return;
    const int n = truth.framePaths.size();

    const struct
    {
        double threshold;
        bool passes;
    } runs[] = {{1.0, false}, {3.0, true}};
    for (const auto &run : runs) {
        SCOPED_TRACE(run.threshold);
        w.peakThresholdBox->setValue(run.threshold);
        road.huntPeaks();
        if (HasFatalFailure())
            return;
        // (the search as the walk takes it, but without its check of the
        // group's count, which reads "1,592" as no number)
        showPage(w, QStringLiteral("Unit Cell Determination and Indexing"));
        w.selectionGroupTable->selectRow(0);
        int first = logLines(w.messageEdit).size();
        w.searchCellButton->click();
        ASSERT_TRUE(w.cell.ready());
        const CellRelation relation = cellRelation(w.cell.unitCellBasis, truth.reciprocalBasis);
        QList<LogLine> log = linesAfter(w, first);

        // the reflections whose chain reaches frame 0 or the last frame
        int onEdge = 0;
        for (const Peak3D &r : w.peaks.mergedPeaks) {
            bool edge = false;
            for (const Peak3D &p : w.peaks.reflectionChains.at(r.id))
                edge = edge || p.frame == 0 || p.frame == n - 1;
            onEdge += edge;
        }
        ASSERT_GT(onEdge, 0);
        // left out, unless the cell is better determined with them
        int edges = lineWith(log, QStringLiteral("reflections that reach the first or the last frame"));
        const bool leftOut = edges >= 0;
        if (leftOut)
            EXPECT_TRUE(log[edges].text.endsWith(
                QStringLiteral(">%L1 reflections that reach the first or the last frame are left out of the search; "
                               "%L2 remain.")
                    .arg(onEdge)
                    .arg(w.peaks.mergedPeaks.size() - onEdge)))
                << log[edges].text.toStdString();
        else
            edges = lineWith(log, QStringLiteral("%L1 reflections reach the first or the last frame; they stay in the "
                                                 "search, since the cell is better determined with them.")
                                      .arg(onEdge));
        ASSERT_GE(edges, 0);

        const int verdict = lineWith(log, QStringLiteral("reflections used for the search ("));
        ASSERT_GE(verdict, 0);
        const QRegularExpressionMatch numbers =
            QRegularExpression(QStringLiteral("^([\\d,]+) of ([\\d,]+) reflections used for the search \\(([\\d.]+)%\\) "
                                              "index with this cell\\. At twice the \"Index Threshold\" \\([\\d.]+\\): "
                                              "([\\d.]+)%\\.$"))
                .match(log[verdict].text);
        ASSERT_TRUE(numbers.hasMatch()) << log[verdict].text.toStdString();
        // every reflection the search used (the direct beam, when its chain
        // does not reach an end, is not counted)
        const int used = QString(numbers.captured(2)).remove(QLatin1Char(',')).toInt();
        const int inner = w.peaks.mergedPeaks.size() - (leftOut ? onEdge : 0);
        EXPECT_TRUE(used == inner || used == inner - 1) << used << " of " << inner;
        const double percent = numbers.captured(3).toDouble();
        if (run.passes) {
            EXPECT_GE(percent, 80.0);
            EXPECT_EQ(log[verdict].colour, QColor(Qt::black));
            EXPECT_EQ(verdict, log.size() - 1) << log.last().text.toStdString();
            EXPECT_LT(relation.largestDeviation, 0.05);
            EXPECT_EQ(std::fabs(relation.determinant), 1.0);
        } else {
            // the noise peaks are most of the reflections
            EXPECT_LT(percent, 50.0);
            EXPECT_EQ(log[verdict].colour, QColor(Qt::red));
            ASSERT_EQ(verdict, log.size() - 2);
            EXPECT_EQ(log.last().colour, QColor(Qt::red));
            EXPECT_TRUE(log.last().text.contains(QStringLiteral("raise the \"(Peak- B.G.) Threshold\"")))
                << log.last().text.toStdString();
        }
        // the panel: red while the cell is doubtful
        for (QLineEdit *edit : w.cellParameterEdits) {
            EXPECT_FALSE(edit->text().isEmpty());
            EXPECT_EQ(edit->palette().color(QPalette::Text), run.passes ? QColor(Qt::black) : QColor(Qt::red));
        }

        // indexing: the direct beam is in neither count, said once
        first = logLines(w.messageEdit).size();
        w.indexButton->click();
        log = linesAfter(w, first);
        const int countLine = lineWith(log, QStringLiteral("were indexed."));
        ASSERT_GE(countLine, 0);
        const LogLine *count = &log[countLine];
        // (the peak search leaves the beam out of its lists, so a reflection
        // at the origin is there only when the beam's disc missed a peak)
        const QRegularExpressionMatch counted =
            QRegularExpression(QStringLiteral(">\\s*([\\d,]+) out of ([\\d,]+) \\(\\s*([\\d.]+)%\\) were indexed\\."
                                              "( The direct beam is not counted\\.)?$"))
                .match(count->text);
        ASSERT_TRUE(counted.hasMatch()) << count->text.toStdString();
        const bool beamCounted = !counted.captured(4).isEmpty();
        EXPECT_EQ(QString(counted.captured(2)).remove(QLatin1Char(',')).toInt(),
                  w.peaks.mergedPeaks.size() - (beamCounted ? 1 : 0));
        EXPECT_EQ(count->colour, counted.captured(3).toDouble() < 50.0 ? QColor(Qt::red) : QColor(Qt::black));
        EXPECT_EQ(count->colour, run.passes ? QColor(Qt::black) : QColor(Qt::red));
        int beamLines = 0;
        for (const LogLine &line : log)
            beamLines += line.text.contains(QStringLiteral("direct beam"));
        EXPECT_EQ(beamLines, beamCounted ? 1 : 0);
    }
    Dialogs::setAnswerer({});
}

// A silicon crystal (F, a = 5.43 Å) on the frames of a hybrid-pixel camera:
// at a threshold of 0.3, a fifth of what the frames' noise gives (1.6), the
// peak search takes the camera's noise and defects for peaks (a few hundred
// a frame, the search's cell doubtful), which the verdict says in red,
// naming the threshold; tuned by hand (a threshold of 20, a mask of
// the beam, the chip cross and the border, "Index Threshold" 0.10) the
// same frames give the crystal's primitive cell in black.
TEST(CellVerdicts, ACameraSeriesAtAThresholdOfOneAndTunedByHand)
{
    SyntheticSeriesSpec spec;
    spec.a = spec.b = spec.c = 5.43;
    spec.beta = 90;
    spec.centring = 'F';
    spec.spaceGroup = 227;
    applyHybridPixelCamera(spec);
    spec.tiltStart = -40;
    spec.frameCount = 80;
    QTemporaryDir dir;
    SyntheticSeries truth;
    QString error;
    ASSERT_TRUE(generateSeriesProject(spec, dir.path(), truth, TrueShifts, &error)) << error.toStdString();
    // the hand-made mask: polygon number, x, y per line
    const QString maskPath = dir.filePath(QStringLiteral("camera.msk"));
    {
        QFile file(maskPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Text));
        QTextStream out(&file);
        const auto box = [&out](int id, double x0, double y0, double x1, double y1) {
            out << id << ' ' << x0 << ' ' << y0 << '\n' << id << ' ' << x1 << ' ' << y0 << '\n';
            out << id << ' ' << x1 << ' ' << y1 << '\n' << id << ' ' << x0 << ' ' << y1 << '\n';
        };
        const double cx = spec.beamCentre.x(), cy = spec.beamCentre.y();
        box(1, cx - 60, cy - 60, cx + 60, cy + 60);
        box(2, 0, 249, 511, 263);
        box(3, 249, 0, 263, 511);
        box(4, 0, 0, 511, 7);
        box(5, 0, 504, 511, 511);
        box(6, 0, 0, 7, 511);
        box(7, 504, 0, 511, 511);
    }

    MainWindow w;
    RoadWalk road(w, truth);
    road.open();
    if (HasFatalFailure())
        return;
    const auto search = [&w]() {
        showPage(w, QStringLiteral("Unit Cell Determination and Indexing"));
        w.selectionGroupTable->selectRow(0);
        const int first = logLines(w.messageEdit).size();
        w.searchCellButton->click();
        return linesAfter(w, first);
    };

    // a threshold far below the camera's noise
    w.peakThresholdBox->setValue(0.3);
    road.huntPeaks();
    if (HasFatalFailure())
        return;
    QList<LogLine> log = search();
    ASSERT_TRUE(w.cell.ready());
    ASSERT_GE(log.size(), 2);
    EXPECT_TRUE(log[log.size() - 2].text.contains(QStringLiteral("reflections used for the search (")));
    EXPECT_EQ(log[log.size() - 2].colour, QColor(Qt::red));
    EXPECT_TRUE(log.last().text.contains(QStringLiteral("raise the \"(Peak- B.G.) Threshold\"")))
        << log.last().text.toStdString();
    EXPECT_EQ(w.cellParameterEdits[0]->palette().color(QPalette::Text), QColor(Qt::red));

    // tuned by hand
    installRoadDialogs(nullptr, [&maskPath](const Dialogs::Request &r, Dialogs::Answer &answer) {
        if (r.kind != Dialogs::Request::OpenFile)
            return false;
        answer.files << maskPath;
        return true;
    });
    showPage(w, QStringLiteral("Peak Search"));
    QPushButton *load = nullptr;
    for (QPushButton *b : w.maskTable->parentWidget()->findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("Load..."))
            load = b;
    ASSERT_NE(load, nullptr);
    load->click();
    // the seven polygons, beside the detector defects found on opening
    ASSERT_EQ(w.peaks.peakHuntingMask.getPolygons().size(), 7);
    w.peakThresholdBox->setValue(20);
    w.indexThresholdBox->setValue(0.10);
    road.huntPeaks();
    if (HasFatalFailure())
        return;
    log = search();
    ASSERT_TRUE(w.cell.ready());
    const CellRelation relation = cellRelation(w.cell.unitCellBasis, truth.reciprocalBasis);
    EXPECT_LT(relation.largestDeviation, 0.05);
    EXPECT_EQ(std::fabs(relation.determinant), 4.0);  // the primitive cell of F
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().text.contains(QStringLiteral("reflections used for the search (")))
        << log.last().text.toStdString();
    EXPECT_EQ(log.last().colour, QColor(Qt::black));
    EXPECT_EQ(w.cellParameterEdits[0]->palette().color(QPalette::Text), QColor(Qt::black));
    Dialogs::setAnswerer({});
}

// A projector lens's distortion, which the program does not correct (2 %
// at half the frame's width), on a crystal of mordenite's primitive cell
// through the hybrid-pixel camera: the reflections scatter about the right
// cell by more than the default "Index Threshold" allows. The search takes
// the threshold from that scatter (in its box, logged), the right cell is
// black, and indexing takes most of the reflections at it; at 0.06, typed
// by the user, the threshold stays theirs and the same cell indexes too few
// and is red.
TEST(CellVerdicts, ALensDistortionTakesTheIndexThresholdFromTheScatter)
{
    SyntheticSeriesSpec spec;
    spec.a = 7.94;
    spec.b = 14.15;
    spec.c = 14.2;
    spec.alpha = 83.5;
    spec.beta = 89.0;
    spec.gamma = 88.7;
    spec.orientation[0] = 17, spec.orientation[1] = 41, spec.orientation[2] = 23;
    applyHybridPixelCamera(spec);
    spec.rotationAxisAngle = -148.5;
    spec.radialDistortion = 2.0;
    spec.tiltStart = -30;
    spec.tiltStep = 1.0;
    spec.frameCount = 61;
    QTemporaryDir dir;
    SyntheticSeries truth;
    QString error;
    ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), truth, &error)) << error.toStdString();

    for (bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "0.06 typed" : "from the scatter");
        MainWindow w;
        RoadWalk road(w, truth);
        road.open();
        road.evaluateShifts();
        road.huntPeaks();
        if (HasFatalFailure())
            return;
        if (typed)
            w.indexThresholdBox->setValue(0.06);
        const int first = logLines(w.messageEdit).size();
        road.searchCell();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(road.result.rightLattice);
        const double misfit = cellMisfit(road.result.cellFoundInTrueSetting, spec);
        EXPECT_LT(misfit, 0.03);
        const QList<LogLine> log = linesAfter(w, first);
        QStringList red;
        for (const LogLine &line : log)
            if (line.colour == QColor(Qt::red))
                red << line.text;
        const double threshold = w.indexThresholdBox->value();
        std::printf("distorted: found cell off %.2f %%, Index Threshold %.2f, %s\n", 100 * misfit, threshold,
                    red.isEmpty() ? "black" : qPrintable(red.join(QLatin1Char(' '))));
        if (typed) {
            EXPECT_EQ(threshold, 0.06);
            EXPECT_EQ(lineWith(log, QStringLiteral("from the scatter")), -1);
            EXPECT_FALSE(red.isEmpty());
            continue;
        }
        EXPECT_GT(threshold, 0.05);
        EXPECT_EQ(lineWith(log, QStringLiteral("Index Threshold %1 from the scatter")
                                    .arg(w.indexThresholdBox->textFromValue(threshold))),
                  lineWith(log, QStringLiteral("Found unit cell")) + 1);
        EXPECT_TRUE(red.isEmpty()) << red.join(QLatin1Char('\n')).toStdString();
        road.index();
        EXPECT_GE(road.result.indexedFraction, 0.6);
        std::printf("distorted: %.1f %% indexed at %.2f\n", 100 * road.result.indexedFraction, threshold);
    }
    Dialogs::setAnswerer({});
}
