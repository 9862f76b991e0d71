// The merging command through the window: a synthetic project opened with
// its true peak list and shifts, merged from the "3D Peak Merging" page,
// with the streak and short-chain rules, the refusals and the page's
// parameter exchange.
#include "viewers/dialogs.h"
#include "viewers/drawingpaused.h"
#include "app/mainwindow.h"
#include "support/gui/logreader.h"
#include "support/gui/viewprojection.h"
#include "support/seriesproject.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"
#include "viewers/tablemodel.h"
#include "viewers/tabwidget.h"
#include "viewers/vexawidget.h"

#include "support/gui/guiconnections.h"

#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QFile>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

double distance(const Vec3D &a, const Vec3D &b)
{
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// One project of a synthetic series with its true peak list and shifts,
// opened in a window; only its first frame is rendered.
class MergeSession : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        SyntheticSeriesSpec spec;
        spec.frameCount = 31;
        spec.renderedFrames = 1;
        series = new SyntheticSeries;
        ASSERT_TRUE(generateSeriesProject(spec, dir->path(), *series, TruePeakList | TrueShifts));
        window = new MainWindow;
    }
    static void TearDownTestSuite()
    {
        delete window;
        delete series;
        delete dir;
    }
    void SetUp() override
    {
        ASSERT_EQ(window->loadDataset(series->projectPath), 1);
        window->integration2DRadio->setChecked(true);
        window->maximumIntensityRadio->setChecked(true);
        window->params.maxLength3D = 30;
        window->params.minLength2D = 0;
        window->syncParameters(false);
        window->fillPointGroupTable(window->rawGroupTable, window->view3DRaw, false);
        window->messageEdit->clear();
    }

    QStringList log() const { return logTexts(window->messageEdit); }

    static inline QTemporaryDir *dir = nullptr;
    static inline SyntheticSeries *series = nullptr;
    static inline MainWindow *window = nullptr;
};

} // namespace

TEST_F(MergeSession, TrueSpotsMergeIntoOneReflectionPerLatticePoint)
{
    MainWindow &w = *window;
    ASSERT_EQ(w.rawGroupTable->rowCount(), 1);
    EXPECT_EQ(w.rawGroupTable->item(0, 0)->text(), QStringLiteral("Unlabeled"));
    ASSERT_GT(w.view3DRaw->pointCount(), 300);

    w.mergeButton->click();

    EXPECT_TRUE(w.mergeButton->isEnabled());
    EXPECT_EQ(w.tabWidget->currentWidget(), w.view3DMerged);
    EXPECT_EQ(w.peaks.useIntensity2D, 1);
    const QStringList lines = log();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), QStringLiteral("%1 peaks in %2 chains found. %3 peaks remained after merging.")
                                .arg(series->spotCount())
                                .arg(w.peaks.reflectionChains.size())
                                .arg(w.peaks.mergedPeaks.size()));

    // every lattice point that crosses the sphere on three or more frames
    // inside the series has exactly one reflection near it, made of all its
    // spots
    QMap<std::tuple<int, int, int>, QList<SyntheticSpot>> byHkl;
    for (const auto &frame : series->spotsPerFrame)
        for (const SyntheticSpot &s : frame)
            byHkl[std::make_tuple(s.h, s.k, s.l)] << s;
    int checked = 0;
    for (const QList<SyntheticSpot> &spots : byHkl) {
        if (spots.size() < 3 || spots.first().frame == 0 || spots.last().frame == series->spec.frameCount - 1 ||
            spots.last().frame - spots.first().frame != spots.size() - 1 ||
            (spots.first().excitationError <= 0) == (spots.last().excitationError <= 0))
            continue;
        ++checked;
        int near = 0;
        for (const Peak3D &m : w.peaks.mergedPeaks) {
            if (distance(m.xyz, spots.first().latticePoint) < 0.5 * series->spec.excitationLimit) {
                ++near;
                EXPECT_EQ(w.peaks.reflectionChains.at(m.id).size(), spots.size());
            }
        }
        EXPECT_EQ(near, 1);
    }
    EXPECT_GT(checked, 20);

    // the merged view and the peak table show the reflections
    EXPECT_EQ(w.view3DMerged->pointCount(), w.peaks.mergedPeaks.size());
    EXPECT_EQ(w.view3DMerged->groupCount(), 1);
    EXPECT_EQ(w.peakTableModel->rowCount(), w.peaks.mergedPeaks.size());
    EXPECT_EQ(w.peakTableModel->data(w.peakTableModel->index(3, 0), Qt::DisplayRole).toString(),
              QString::number(w.peaks.mergedPeaks.at(3).id));
    // chain peaks are relative to their frame's beam centre
    const Peak3D &chainPeak = w.peaks.reflectionChains.first().first();
    const QPointF centre = series->spec.beamCentre + series->shifts.at(chainPeak.frame);
    bool found = false;
    for (const SyntheticSpot &s : series->spotsPerFrame.at(chainPeak.frame))
        found = found || (std::fabs(s.x - centre.x() - chainPeak.x) < 0.06 && std::fabs(s.y - centre.y() - chainPeak.y) < 0.06);
    EXPECT_TRUE(found);
}

TEST_F(MergeSession, PointIntensitiesAndLineIntegration)
{
    MainWindow &w = *window;
    w.pointIntensityRadio->setChecked(true);
    w.integration3DRadio->setChecked(true);
    w.mergeButton->click();
    EXPECT_EQ(w.peaks.useIntensity2D, 0);
    ASSERT_FALSE(w.peaks.mergedPeaks.isEmpty());
    for (const Peak3D &m : w.peaks.mergedPeaks) {
        const QList<Peak3D> &chain = w.peaks.reflectionChains.at(m.id);
        ASSERT_GE(chain.size(), 2);
        EXPECT_GT(m.intensity, 0);
        EXPECT_EQ(m.intensity2D, 0);
    }
}

TEST_F(MergeSession, StreaksAndAbnormalChainLengths)
{
    MainWindow &w = *window;
    // every chain of more than one peak is longer than 0.01 pixel: a streak
    w.maxLength3DBox->setValue(0.01);
    w.mergeButton->click();
    ASSERT_GE(w.view3DMerged->groupCount(), 2);
    EXPECT_EQ(w.view3DMerged->groupLabels().at(1), QStringLiteral("Streaks"));
    EXPECT_EQ(w.view3DMerged->groupColors().at(1), QColor(0, 255, 255));
    int streakPeaks = 0, single = 0;
    for (const QList<Peak3D> &chain : w.peaks.reflectionChains)
        (chain.size() > 1 ? streakPeaks : single) += chain.size();
    EXPECT_EQ(w.view3DMerged->groupMembers().at(1).size(), streakPeaks);
    EXPECT_EQ(w.peaks.mergedPeaks.size(), single);
    for (int index : w.view3DMerged->groupMembers().at(1)) {
        const Peak3D &p = w.view3DMerged->peaks().at(index);
        EXPECT_GT(w.peaks.reflectionChains.at(p.id).size(), 1);
    }

    // with a minimum length no chain reaches, every chain is reported
    w.maxLength3DBox->setValue(1000);
    w.minLength2DBox->setValue(1000);
    w.messageEdit->clear();
    w.mergeButton->click();
    const QStringList lines = log();
    ASSERT_EQ(lines.size(), w.peaks.reflectionChains.size() + 1);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("Abnormal chain length: "))) << lines.first().toStdString();
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral(", min:%1").arg(1000 * series->spec.pixelSize, 0, 'g', 6)));
    EXPECT_TRUE(w.peaks.mergedPeaks.isEmpty());
    EXPECT_EQ(w.peakTableModel->rowCount(), 0);
    EXPECT_EQ(lines.last(), QStringLiteral("%1 peaks in %2 chains found. 0 peaks remained after merging.")
                                .arg(series->spotCount())
                                .arg(w.peaks.reflectionChains.size()));
}

// Peaks that the page's display window keeps out of the raw view are
// counted in one black line after the summary, by the box that left them
// out; with nothing left out there is no such line.
TEST_F(MergeSession, PeaksLeftOutByTheRangesAreCounted)
{
    MainWindow &w = *window;
    QList<double> dStars, intensities;
    for (const QList<Peak3D> &frame : w.peaks.peaksPerFrame)
        for (const Peak3D &p : frame) {
            dStars << p.dStar;
            intensities << p.intensity;
        }
    ASSERT_EQ(dStars.size(), series->spotCount());
    std::sort(dStars.begin(), dStars.end());
    std::sort(intensities.begin(), intensities.end());
    // a quarter of the peaks beyond the d* bound, a fifth below the
    // intensity bound
    const double dStarMax = dStars.at(dStars.size() * 3 / 4);
    const double intensityMin = intensities.at(intensities.size() / 5);
    const double keepDStar = w.dStarMaxBox->value(), keepIntensity = w.intensityMinBox->value();
    struct Case
    {
        const char *name;
        double dStarMax, intensityMin;
    };
    const Case cases[] = {
        {"nothing left out", keepDStar, keepIntensity},
        {"resolution", dStarMax, keepIntensity},
        {"intensity", keepDStar, intensityMin},
        {"both", dStarMax, intensityMin},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        w.dStarMaxBox->setValue(c.dStarMax);
        w.intensityMinBox->setValue(c.intensityMin);
        // (as the boxes round them; the bounds belong to the window)
        const double dStarBound = w.dStarMaxBox->value(), intensityBound = w.intensityMinBox->value();
        w.fillPointGroupTable(w.rawGroupTable, w.view3DRaw, false);
        w.messageEdit->clear();
        w.mergeButton->click();
        int byResolution = 0, byIntensity = 0;
        for (const QList<Peak3D> &frame : w.peaks.peaksPerFrame)
            for (const Peak3D &p : frame) {
                if (p.dStar > dStarBound)
                    ++byResolution;
                else if (p.intensity < intensityBound)
                    ++byIntensity;
            }
        const QList<LogLine> lines = logLines(w.messageEdit);
        ASSERT_FALSE(lines.isEmpty());
        const int summary = lines.size() - (byResolution + byIntensity > 0 ? 2 : 1);
        ASSERT_GE(summary, 0);
        // the chains hold exactly the peaks the ranges kept
        EXPECT_TRUE(lines[summary].text.startsWith(
            QStringLiteral("%1 peaks in ").arg(series->spotCount() - byResolution - byIntensity)))
            << lines[summary].text.toStdString();
        if (byResolution + byIntensity == 0)
            continue;
        EXPECT_GT(c.dStarMax == keepDStar ? byIntensity : byResolution, 0);
        EXPECT_EQ(lines.last().text, QStringLiteral("%1 peaks outside the \"Resolution Range\" and %2 further peaks "
                                                    "outside the \"Intensity Range\" were left out of merging.")
                                         .arg(QLocale().toString(byResolution))
                                         .arg(QLocale().toString(byIntensity)));
        EXPECT_EQ(lines.last().colour, QColor(Qt::black));
    }
    w.dStarMaxBox->setValue(keepDStar);
    w.intensityMinBox->setValue(keepIntensity);
}

TEST_F(MergeSession, RefusedWhileBusyOrWithAReflectionListInTheView)
{
    MainWindow &w = *window;
    w.peaks.mergedPeaks.clear();
    {
        MainWindow::BusyScope busy(&w);
        w.mergeButton->click();
    }
    EXPECT_TRUE(w.peaks.mergedPeaks.isEmpty());
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QStringLiteral("A command is running. Wait until it has finished, or stop it."));

    // a reflection list opened into the raw view: its ids are list
    // positions, not the series' peaks
    const QString listPath = dir->filePath(QStringLiteral("reflections.txt"));
    QFile file(listPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (int i = 0; i < 3; ++i)
        file.write(QByteArray::number(i + 1) + " 1 0 0 0.1 0.2 0.3 0 50 x\n");
    file.close();
    w.openFiles({listPath});
    ASSERT_EQ(w.view3DRaw->pointCount(), 3);
    w.fillPointGroupTable(w.rawGroupTable, w.view3DRaw, false);
    w.mergeButton->click();
    const QList<LogLine> lines = logLines(w.messageEdit);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last().text,
              QStringLiteral("The 3D view does not show the peaks of the current series. Merging stopped."));
    EXPECT_EQ(lines.last().colour, QColor(0xFF, 0, 0));
    EXPECT_TRUE(w.peaks.mergedPeaks.isEmpty());
    EXPECT_TRUE(w.mergeButton->isEnabled());
}

TEST(MergeCommand, NoGroupToMerge)
{
    MainWindow w;
    QStringList asked;
    Dialogs::setAnswerer([&](const Dialogs::Request &r) {
        asked << r.title + QLatin1Char('|') + r.text;
        return Dialogs::Answer();
    });
    w.mergeButton->click();
    Dialogs::setAnswerer({});
    EXPECT_EQ(asked, QStringList{QStringLiteral("Error|No peaks were selected. Please select from the peak table first.")});
    EXPECT_TRUE(w.peaks.reflectionChains.isEmpty());
    EXPECT_TRUE(w.mergeButton->isEnabled());
}

TEST(MergeCommand, PageControlsAndTheirParameters)
{
    MainWindow w;
    // at start
    EXPECT_FALSE(w.minLength2DBox->isVisibleTo(w.minLength2DBox->parentWidget()));
    EXPECT_TRUE(w.integration2DRadio->isChecked());
    EXPECT_TRUE(w.maximumIntensityRadio->isChecked());
    EXPECT_FALSE(w.pointIntensityRadio->isChecked());
    EXPECT_EQ(w.rawGroupTable->rowCount(), 0);
    EXPECT_EQ(w.minLength2DBox->minimum(), -1);
    EXPECT_EQ(w.maxDistance2DBox->suffix(), QStringLiteral(" pix."));
    EXPECT_EQ(w.minDistance3DBox->value(), 10);
    EXPECT_EQ(w.maxDistance2DBox->value(), 5);
    EXPECT_EQ(w.maxLength3DBox->value(), 30);
    EXPECT_EQ(w.minLength2DBox->value(), 0);
    // the two radio pairs are independent
    w.integration3DRadio->setChecked(true);
    EXPECT_TRUE(w.integration2DRadio->isChecked());
    EXPECT_FALSE(w.maximumIntensityRadio->isChecked());

    // the four merging rows of the parameter exchange, both ways
    struct Row {
        QDoubleSpinBox *box;
        double *member;
    };
    const Row rows[] = {{w.minDistance3DBox, &w.params.minDistance3D},
                        {w.maxDistance2DBox, &w.params.maxDistance2D},
                        {w.minLength2DBox, &w.params.minLength2D},
                        {w.maxLength3DBox, &w.params.maxLength3D}};
    for (const Row &r : rows) {
        *r.member = 7.25;
        w.syncParameters(false);
        EXPECT_EQ(r.box->value(), 7.25);
        r.box->setValue(3.5);
        w.syncParameters(true);
        EXPECT_EQ(*r.member, 3.5);
    }

    // none of these controls is wired by connectGuiSignals; Merge has its
    // one connection
    w.connectGuiSignals(false);
    for (QDoubleSpinBox *box : {w.minDistance3DBox, w.maxDistance2DBox, w.minLength2DBox, w.maxLength3DBox})
        EXPECT_EQ(receiverCount(box, SIGNAL(valueChanged(double))), 0);
    for (QRadioButton *radio : {w.pointIntensityRadio, w.integration2DRadio, w.maximumIntensityRadio, w.integration3DRadio})
        EXPECT_EQ(receiverCount(radio, SIGNAL(toggled(bool))), 0);
    EXPECT_EQ(receiverCount(w.rawGroupTable, SIGNAL(cellClicked(int, int))), 0);
    w.connectGuiSignals(true);
    EXPECT_EQ(receiverCount(w.mergeButton, SIGNAL(clicked(bool))), 1);
    for (QDoubleSpinBox *box : {w.minDistance3DBox, w.maxDistance2DBox, w.minLength2DBox, w.maxLength3DBox})
        EXPECT_EQ(receiverCount(box, SIGNAL(valueChanged(double))), 0);
}

TEST(MergeCommand, TheMergedViewTakesTheRawViewOrFitsItsFirstCloud)
{
    QTemporaryDir dir;
    SyntheticSeriesSpec spec;
    spec.frameCount = 9;
    spec.renderedFrames = 1;
    SyntheticSeries series;
    ASSERT_TRUE(generateSeriesProject(spec, dir.path(), series, TruePeakList | TrueShifts));
    // the raw view turned, panned and zoomed by the user
    const auto openWithRawView = [&](MainWindow &w) {
        w.resize(1024, 700);
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.openFiles({series.projectPath});
        w.tabWidget->setCurrentIndex(1);
        paintAndGrab(*w.view3DRaw);
        w.view3DRaw->rotateAboutVerticalAxis(30.0);
        w.view3DRaw->setView(w.view3DRaw->modelView(), 0.05f, -0.03f, w.view3DRaw->zoomOffset() - 0.5f);
    };
    const auto expectRawView = [](const MainWindow &w) {
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(w.view3DMerged->modelView()[i], w.view3DRaw->modelView()[i]) << i;
        EXPECT_EQ(w.view3DMerged->panX(), 0.05f);
        EXPECT_EQ(w.view3DMerged->panY(), -0.03f);
        EXPECT_EQ(w.view3DMerged->zoomOffset(), w.view3DRaw->zoomOffset());
    };

    // A merge into the empty merged view: its first cloud is fitted into
    // it when it is first drawn, turned as the raw view.
    {
        MainWindow w;
        openWithRawView(w);
        w.mergeButton->click();
        ASSERT_GT(w.view3DMerged->pointCount(), 10);
        EXPECT_EQ(w.tabWidget->currentWidget(), w.view3DMerged);
        paintAndGrab(*w.view3DMerged);
        EXPECT_FALSE(w.view3DMerged->cloudFitPending());
        EXPECT_EQ(w.view3DMerged->panX(), 0.0f);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(w.view3DMerged->modelView()[i], w.view3DRaw->modelView()[i]) << i;
        // a second merge takes the raw view whole
        w.mergeButton->click();
        paintAndGrab(*w.view3DMerged);
        expectRawView(w);
    }
    // Peak hunting merges and shows the raw view at once, so the merged view
    // can hold a cloud it has never drawn (whether it was drawn while the
    // curve fits were waited for depends on how soon they end; here it is
    // held undrawn). A merge then shows that cloud before it takes the new
    // reflections, which fits it and leaves the raw view's settings to the
    // new ones.
    {
        MainWindow w;
        openWithRawView(w);
        {
            DrawingPaused undrawn(w.view3DMerged);
            w.peakReduction3D();
            w.tabWidget->setCurrentIndex(1);
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        ASSERT_TRUE(w.view3DMerged->cloudFitPending());
        ASSERT_GT(w.view3DMerged->pointCount(), 10);
        w.mergeButton->click();
        paintAndGrab(*w.view3DMerged);
        expectRawView(w);
    }
}
