// "Index Merged Peaks" through the window: synthetic series of known cells,
// their merged reflections from the truth, the page's controls, the groups
// of the merged view, the indexed peaks on the frames, the result files
// (also read back by an independent reader) and the reports in the log.
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "lib/image/formats_testutil.h"
#include "reciprocal/indexingfiles.h"
#include "support/gui/logreader.h"
#include "support/gui/sharedwindow.h"
#include "support/seriesproject.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"
#include "viewers/tablemodel.h"
#include "viewers/vexawidget.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextStream>

#include <cmath>
#include <tuple>

namespace {

using Triple = std::tuple<int, int, int>;

struct Prepared
{
    SyntheticSeries series;
    TrueReflectionChains truth;
};

// A series of the given cell, with its truth merged into reflections.
Prepared prepareSeries(const QString &dir, SyntheticSeriesSpec spec, int splitEvery = 0)
{
    spec.renderedFrames = 0;
    Prepared p;
    QString error;
    EXPECT_TRUE(generateSyntheticSeries(spec, dir, p.series, &error)) << error.toStdString();
    p.truth = trueReflectionChains(p.series, splitEvery);
    return p;
}

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll());
}

bool logHas(const MessageEdit *log, const QString &fragment)
{
    for (const QString &line : logTexts(log)) {
        if (line.contains(fragment))
            return true;
    }
    return false;
}

class IndexingCommand : public SharedWindowTest<IndexingCommand>
{
protected:
    void TearDown() override { Dialogs::setAnswerer({}); }

    void SetUp() override
    {
        // no dialog is expected; one would otherwise wait for a click
        Dialogs::setAnswerer([](const Dialogs::Request &r) {
            ADD_FAILURE() << "dialog: " << r.title.toStdString() << ": " << r.text.toStdString();
            return Dialogs::Answer();
        });
        window->messageEdit->clear();
        window->outputIndexingCheck->setChecked(false);
        window->outputStatisticsCheck->setChecked(false);
        window->pointGroupCombo->setCurrentIndex(0);
        window->indexThresholdBox->setValue(0.05);
        window->peaks.indexedPeaksPerFrame.clear();
        window->peaks.peakFrameById.clear();
    }

    // The window as merging and cell hunting leave it for this series:
    // constants, tilts, shifts, the merged reflections in the merged view
    // with its one group selected, and the true cell.
    void load(const Prepared &p, const QString &dataDir = QString())
    {
        MainWindow *w = window;
        const SyntheticSeries &s = p.series;
        w->series.frameFiles = s.framePaths;
        w->series.tiltAngles = s.overallTilts;
        w->series.stageTilts = s.stageTilts;
        w->series.beamTilts = s.beamTilts;
        w->series.dataDir = dataDir.isNull() ? s.directory : dataDir;
        w->series.projectName = s.spec.baseName;
        w->shifts.shiftCorrections = s.shifts;
        w->shifts.beamCenterX = s.spec.beamCentre.x();
        w->shifts.beamCenterY = s.spec.beamCentre.y();
        // the boxes show what the fields hold, as after opening a project
        w->syncParameters(false);
        w->peaks.mergedPeaks = p.truth.reflections;
        w->peaks.reflectionChains = p.truth.chains;
        w->view3DMerged->setPeaks(w->peaks.mergedPeaks);
        w->cell.unitCellBasis = s.reciprocalBasis;
        w->fillSelectionGroupTable();
        w->selectionGroupTable->selectRow(0);
    }

    static QList<int> groupIds(const QString &label)
    {
        const VexaWidget *view = window->view3DMerged;
        const int g = view->groupLabels().indexOf(label);
        QList<int> ids;
        if (g < 0)
            return ids;
        for (int m : view->groupMembers().at(g))
            ids << view->peaks().at(m).id;
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

} // namespace

TEST_F(IndexingCommand, TrueCellIndexesTheMergedReflectionsAndWritesTheResultFiles)
{
    QTemporaryDir dir;
    SyntheticSeriesSpec spec;
    spec.tiltStep = 0.25;
    spec.frameCount = 81;
    const Prepared p = prepareSeries(dir.path(), spec, 7);
    ASSERT_GT(p.truth.reflections.size(), 300);
    ASSERT_FALSE(p.truth.splitPairs.isEmpty());
    load(p);
    window->outputIndexingCheck->setChecked(true);
    window->indexButton->click();

    // every merged reflection carries its true indices in the merged view
    const int n = p.truth.reflections.size();
    const QList<Peak3D> &points = window->view3DMerged->peaks();
    ASSERT_EQ(points.size(), n);
    int right = 0;
    for (const Peak3D &q : points) {
        const SyntheticSpot &t = p.truth.strongestSpots.at(q.id);
        right += q.isIndexed(0.05f) && roundHalfAway(q.h) == t.h && roundHalfAway(q.k) == t.k && roundHalfAway(q.l) == t.l;
    }
    EXPECT_GE(right, int(std::ceil(0.98 * n))) << right << " of " << n;

    // classification: on-edge frames, and of each true triple seen off the
    // edges the strongest stays, the others are duplicates
    const int last = spec.frameCount - 1;
    QMap<Triple, int> strongest;
    QList<int> expectedEdge;
    for (const Peak3D &r : p.truth.reflections) {
        if (r.frame == 0 || r.frame == last) {
            expectedEdge << r.id;
            continue;
        }
        const SyntheticSpot &t = p.truth.strongestSpots.at(r.id);
        const Triple key{t.h, t.k, t.l};
        if (!strongest.contains(key) || float(r.intensity) > float(p.truth.reflections.at(strongest[key]).intensity))
            strongest[key] = r.id;
    }
    QList<int> expectedDuplicates;
    for (const Peak3D &r : p.truth.reflections) {
        const SyntheticSpot &t = p.truth.strongestSpots.at(r.id);
        if (r.frame != 0 && r.frame != last && strongest.value(Triple{t.h, t.k, t.l}) != r.id)
            expectedDuplicates << r.id;
    }
    ASSERT_FALSE(expectedDuplicates.isEmpty());
    const QList<int> unindexed = groupIds(QStringLiteral("Unindexed"));
    QList<int> duplicates = groupIds(QStringLiteral("Duplicated"));
    QList<int> edge = groupIds(QStringLiteral("On edge"));
    EXPECT_LE(unindexed.size(), n - right);
    for (int id : unindexed) {
        expectedEdge.removeAll(id);
        expectedDuplicates.removeAll(id);
    }
    EXPECT_EQ(edge, expectedEdge);
    // a duplicate whose partner was not indexed stays as the only one
    for (int id : expectedDuplicates) {
        if (!duplicates.contains(id))
            ADD_FAILURE() << "reflection " << id << " should be a duplicate";
    }
    EXPECT_LE(duplicates.size(), expectedDuplicates.size() + unindexed.size());

    // the kept reflections on their frames: every chain peak at its true
    // spot position with the true indices
    const QVector<QList<Peak3D>> &perFrame = window->peaks.indexedPeaksPerFrame;
    ASSERT_EQ(perFrame.size(), spec.frameCount);
    int onFrames = 0, exact = 0;
    for (int f = 0; f < perFrame.size(); ++f) {
        for (const Peak3D &q : perFrame[f]) {
            ++onFrames;
            EXPECT_EQ(q.frame, f);
            bool found = false;
            for (const SyntheticSpot &spot : p.series.spotsPerFrame.at(f)) {
                if (std::fabs(spot.x - q.x) < 1e-6 && std::fabs(spot.y - q.y) < 1e-6) {
                    found = true;
                    exact += spot.h == q.h && spot.k == q.k && spot.l == q.l;
                }
            }
            EXPECT_TRUE(found) << "frame " << f << " at " << q.x << ", " << q.y;
        }
    }
    EXPECT_GT(onFrames, n);
    EXPECT_GE(exact, int(0.98 * onFrames));
    ASSERT_FALSE(window->peaks.peakFrameById.empty());

    // the peak table shows the kept reflections, one row each
    EXPECT_EQ(window->peakTableModel->rowCount(), n - int(edge.size() + duplicates.size() + unindexed.size()));

    // the log: the table, the written files and the count line
    const MessageEdit *log = window->messageEdit;
    const QString hklPath = p.series.directory + QStringLiteral("/synthetic.hkl");
    EXPECT_TRUE(logHas(log, QStringLiteral("HKL file written: ") + hklPath));
    EXPECT_TRUE(logHas(log, QStringLiteral("p4p file written: ")));
    EXPECT_TRUE(logHas(log, QStringLiteral("List of the indexed peaks on the frames output to file: ")));
    EXPECT_TRUE(logHas(log, QStringLiteral("Maximum d* including 95% reflections:")));
    EXPECT_TRUE(logHas(log, QStringLiteral(" out of %L1 (").arg(n)));
    EXPECT_TRUE(window->indexButton->isEnabled());

    // .p4p: the cell of the series
    const QString p4p = readText(p.series.directory + QStringLiteral("/synthetic.p4p"));
    EXPECT_EQ(p4p, QStringLiteral("CELL   12.000   15.000   18.000    90.00    95.00    90.00\n"));

    // .hkl: our own reading of the fixed columns, against the kept
    // reflections of the log table; the predicted reflections that were
    // not observed are counted in the log and have no line
    const QStringList lines = readText(hklPath).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GT(lines.size(), 10);
    EXPECT_EQ(lines.last(), QStringLiteral("   0   0   0     0.0     0.0"));
    QMap<Triple, double> observed;
    int unobserved = 0;
    for (const QString &line : lines.mid(0, lines.size() - 1)) {
        const Triple key{line.mid(0, 4).toInt(), line.mid(4, 4).toInt(), line.mid(8, 4).toInt()};
        const double intensity = line.mid(12, 8).toDouble();
        if (line.mid(12, 8) == QStringLiteral("       0")) {
            ++unobserved;
            EXPECT_FALSE(observed.contains(key));
        } else {
            EXPECT_FALSE(observed.contains(key)) << "one line per triple";
            observed[key] = intensity;
        }
    }
    EXPECT_EQ(unobserved, 0);
    int notObserved = 0;
    for (const QString &line : logTexts(log))
        if (line.startsWith(QStringLiteral("No. of reflections not observed: ")))
            notObserved = line.mid(33).remove(QLatin1Char(',')).toInt();
    EXPECT_GT(notObserved, 0);
    for (int id : strongest) {
        if (unindexed.contains(id))
            continue;
        const SyntheticSpot &t = p.truth.strongestSpots.at(id);
        const Triple key{t.h, t.k, t.l};
        ASSERT_TRUE(observed.contains(key)) << t.h << " " << t.k << " " << t.l;
        // the largest intensity is below 10000: no scaling
        EXPECT_NEAR(observed[key], p.truth.reflections.at(id).intensity, 0.051);
    }

    // .ipf: the header and one line per peak on the frames
    const QStringList ipf = readText(p.series.directory + QStringLiteral("/synthetic.ipf")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(ipf.isEmpty());
    EXPECT_EQ(ipf.first(), QStringLiteral("# Frame.no    H    K    L    d*    x    y     I_point    I_2D"));
    EXPECT_EQ(ipf.size(), onFrames + 1);

    // the independent reader sees the same reflections and intensities
    const QString script = QStringLiteral(
        "import sys\n"
        "try:\n"
        "    from iotbx.shelx import hklf\n"
        "except ImportError:\n"
        "    print('missing'); sys.exit(3)\n"
        "r = hklf.reader(file_name=sys.argv[1])\n"
        "for (h, k, l), i, s in zip(r.indices(), r.data(), r.sigmas()):\n"
        "    print(h, k, l, '%.1f' % i, '%.1f' % s)\n");
    const formats_test::PythonRun run = formats_test::runPython(script, {hklPath});
    ASSERT_TRUE(run.started);
    if (run.exitCode == 3)
        GTEST_SKIP() << "python3-cctbx (iotbx.shelx) is not installed; the reflection file was not read back";
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    const QStringList read = QString::fromLatin1(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(read.size(), lines.size() - 1);  // the reader stops at the end line
    int checked = 0;
    for (const QString &row : read) {
        const QStringList f = row.split(QLatin1Char(' '));
        ASSERT_EQ(f.size(), 5);
        const Triple key{f[0].toInt(), f[1].toInt(), f[2].toInt()};
        EXPECT_EQ(f[4], QStringLiteral("1.0"));
        if (observed.contains(key)) {
            EXPECT_NEAR(f[3].toDouble(), observed[key], 1e-9);
            ++checked;
        } else {
            EXPECT_EQ(f[3], QStringLiteral("0.0"));
        }
    }
    EXPECT_EQ(checked, observed.size());
}

TEST_F(IndexingCommand, ResultLinesFollowTheTableAlsoWhenAFileCannotBeWritten)
{
    // The files are written while the table goes into the log; their lines
    // still come after it, in their order, a refused file in its place.
    QTemporaryDir dir;
    SyntheticSeriesSpec spec;
    spec.frameCount = 21;
    const Prepared p = prepareSeries(dir.path(), spec, 7);
    const QString hklPath = p.series.directory + QStringLiteral("/synthetic.hkl");
    const auto linesAfterTable = [&] {
        const QList<LogLine> all = logLines(window->messageEdit);
        int end = -1;
        for (int i = 0; i < all.size(); ++i)
            if (all[i].text.startsWith(QLatin1String("-----")))
                end = i;
        return all.mid(end + 1);
    };
    const QStringList order = {QStringLiteral("Maximum d* including 95% reflections:"),
                               QStringLiteral("No. of reflections not observed:"),
                               QStringLiteral(">HKL file written: ") + hklPath,
                               QStringLiteral(">p4p file written: "),
                               QStringLiteral(">List of the indexed peaks on the frames output to file: "),
                               QStringLiteral(">Unit cell used for indexing:"),
                               QStringLiteral(" were indexed.")};
    const QString ipfPath = p.series.directory + QStringLiteral("/synthetic.ipf");
    // a folder where a file goes: the file is not written, in red in its place
    struct Case {
        const char *what;
        const QString *blocked;  // the file a folder stands in for, or none
        int line;                // its line in the order
        QString text;
    };
    const Case cases[] = {
        {"all written", nullptr, -1, QString()},
        {"a folder where the reflection file goes", &hklPath, 2,
         QStringLiteral("Failed to open %1 for writing.").arg(hklPath)},
        {"a folder where the indexed peaks go", &ipfPath, 4, QStringLiteral(">Failed to save file: ") + ipfPath},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString *path : {&hklPath, &ipfPath})
            if (QFileInfo(*path).isDir())
                ASSERT_TRUE(QDir().rmdir(*path));
        if (c.blocked)
            ASSERT_TRUE((!QFileInfo::exists(*c.blocked) || QFile::remove(*c.blocked)) && QDir().mkdir(*c.blocked));
        window->messageEdit->clear();
        load(p);
        window->outputIndexingCheck->setChecked(true);
        window->indexButton->click();
        QStringList expected = order;
        if (c.blocked)
            expected[c.line] = c.text;
        const QList<LogLine> after = linesAfterTable();
        ASSERT_GE(after.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            EXPECT_TRUE(after[i].text.contains(expected[i])) << i << ": " << after[i].text.toStdString();
            EXPECT_EQ(after[i].colour, QColor(i == c.line ? Qt::red : Qt::black)) << i;
        }
        for (const QString *path : {&hklPath, &ipfPath}) {
            EXPECT_EQ(QFileInfo(*path).isDir(), path == c.blocked);
            EXPECT_TRUE(QFileInfo::exists(*path));
        }
    }
}

TEST_F(IndexingCommand, ProjectOpenedMergedAndIndexed)
{
    // the whole chain through the window: project with its true peak list,
    // shifts and cell, "Merge", then "Index Merged Peaks"
    QTemporaryDir dir;
    SyntheticSeriesSpec spec;
    spec.frameCount = 31;
    spec.renderedFrames = 1;
    SyntheticSeries series;
    ASSERT_TRUE(generateSeriesProject(spec, dir.path(), series, TruePeakList | TrueShifts | TrueUnitCell));
    MainWindow *w = window;
    ASSERT_EQ(w->loadDataset(series.projectPath), 1);
    ASSERT_TRUE(w->cell.ready());
    w->maximumIntensityRadio->setChecked(true);
    w->fillPointGroupTable(w->rawGroupTable, w->view3DRaw, false);
    w->mergeButton->click();
    const int n = w->peaks.mergedPeaks.size();
    ASSERT_GT(n, 200);
    w->fillSelectionGroupTable();
    w->selectionGroupTable->selectRow(0);
    w->messageEdit->clear();
    w->indexButton->click();

    // the true indices of a merged reflection: its position in the true
    // basis, where that is unambiguous
    FractionalTransform truth;
    truth.setAxes(series.reciprocalBasis[0], series.reciprocalBasis[1], series.reciprocalBasis[2]);
    int right = 0, clear = 0;
    for (const Peak3D &q : w->view3DMerged->peaks()) {
        const Vec3D f = truth.toFractional(q.xyz);
        if (!isIntegralHkl(f.x, f.y, f.z, 0.2f))
            continue;
        ++clear;
        right += q.isIndexed(0.05f) && roundHalfAway(q.h) == roundHalfAway(f.x)
                 && roundHalfAway(q.k) == roundHalfAway(f.y) && roundHalfAway(q.l) == roundHalfAway(f.z);
    }
    EXPECT_GE(clear, int(0.95 * n));
    EXPECT_GE(right, int(std::ceil(0.98 * clear))) << right << " of " << clear;
    EXPECT_TRUE(logHas(w->messageEdit, QStringLiteral(" out of %L1 (").arg(n)));
    EXPECT_EQ(w->peaks.indexedPeaksPerFrame.size(), spec.frameCount);
}

TEST_F(IndexingCommand, SpaceGroupTestRanksTheConditionsOfTheSeries)
{
    QTemporaryDir dir;
    SyntheticSeriesSpec spec;
    spec.tiltStart = -30;
    spec.frameCount = 121;
    spec.spaceGroup = 14;             // P 21/c: h0l with l odd, 0k0 with k odd
    spec.absentIntensityFactor = 0.02;  // faint, as forbidden reflections are seen
    // b* near the beam at tilt 0: the h0l zone lies in the frames
    spec.orientation[0] = 88;
    spec.orientation[1] = 3;
    spec.orientation[2] = 10;
    const Prepared p = prepareSeries(dir.path(), spec);
    load(p, QString());
    window->outputStatisticsCheck->setChecked(true);
    window->indexButton->click();

    // rows: "%3d %10s   %13s (%4d/%4d)   %13s (%10.1f/%10.1f)"
    struct Row
    {
        int number;
        QString symbol;
        int allowed, forbidden;
        double meanAllowed, meanForbidden;
    };
    QList<Row> rows;
    for (const QString &text : logTexts(window->messageEdit)) {
        if (text.size() < 80 || !text.at(2).isDigit() || text.contains(QLatin1String("SG.Symbol")))
            continue;
        Row r;
        r.number = text.mid(0, 3).trimmed().toInt();
        r.symbol = text.mid(4, 10).trimmed();
        // the counts and means between the brackets, in the user's locale
        const int open = text.indexOf(QLatin1Char('('));
        const int close = text.indexOf(QLatin1Char(')'), open);
        const QStringList counts = text.mid(open + 1, close - open - 1).split(QLatin1Char('/'));
        r.allowed = QLocale().toInt(counts.value(0).trimmed());
        r.forbidden = QLocale().toInt(counts.value(1).trimmed());
        const int open2 = text.indexOf(QLatin1Char('('), close);
        const int close2 = text.indexOf(QLatin1Char(')'), open2);
        const QStringList means = text.mid(open2 + 1, close2 - open2 - 1).split(QLatin1Char('/'));
        r.meanAllowed = QLocale().toDouble(means.value(0).trimmed());
        r.meanForbidden = QLocale().toDouble(means.value(1).trimmed());
        rows << r;
    }
    ASSERT_EQ(rows.size(), 230);
    EXPECT_EQ(rows[13].symbol, QStringLiteral("P 21/c"));
    // Rank: the groups whose forbidden reflections are all faint (their mean
    // below a tenth of the allowed mean), by how many they forbid.
    int best = -1;
    for (const Row &r : rows) {
        if (r.forbidden == 0 || r.meanForbidden * 10 > r.meanAllowed)
            continue;
        if (best < 0 || r.forbidden > rows[best].forbidden)
            best = r.number - 1;
    }
    ASSERT_GE(best, 0);
    EXPECT_EQ(rows[best].forbidden, rows[13].forbidden);
    EXPECT_EQ(rows[best].allowed, rows[13].allowed);
    EXPECT_GT(rows[13].forbidden, 10);
    EXPECT_GT(rows[13].allowed, 500);
    // a group with conditions the series does not have forbids strong ones
    const Row &c2c = rows[15 - 1];
    EXPECT_EQ(c2c.symbol, QStringLiteral("C 2/c"));
    EXPECT_GT(c2c.meanForbidden * 10, c2c.meanAllowed);
    // the test leaves the selected space group as "Reflection Grouping" set it
    EXPECT_EQ(window->cell.spaceGroup.number, 1);
    // "Output Indexing Results" unchecked: no result file
    EXPECT_FALSE(QFileInfo::exists(p.series.directory + QStringLiteral("/synthetic.hkl")));
}

TEST_F(IndexingCommand, CentringConditionIsReportedInTheZoneStatistics)
{
    QTemporaryDir dir;
    SyntheticSeriesSpec spec;
    spec.a = 14;
    spec.b = 9;
    spec.c = 11;
    spec.beta = 105;
    spec.spaceGroup = 12;  // C 2/m: h+k odd absent
    spec.frameCount = 81;
    const Prepared p = prepareSeries(dir.path(), spec);
    load(p);
    window->outputStatisticsCheck->setChecked(true);
    window->indexButton->click();

    const QList<LogLine> lines = logLines(window->messageEdit);
    const int hkl = [&] {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].text == QStringLiteral("Reflection condition for hkl:"))
                return i;
        return -1;
    }();
    ASSERT_GE(hkl, 0);
    auto rowAt = [&](const QString &label) {
        for (int i = hkl; i < lines.size(); ++i)
            if (lines[i].text.startsWith(label.rightJustified(8, QLatin1Char(' '))))
                return lines[i];
        return LogLine();
    };
    const LogLine hk = rowAt(QStringLiteral("h+k:"));
    EXPECT_EQ(hk.colour, QColor(Qt::red)) << hk.text.toStdString();
    EXPECT_EQ(hk.text.mid(15, 5).trimmed(), QStringLiteral("0")) << hk.text.toStdString();  // no odd h+k
    EXPECT_EQ(rowAt(QStringLiteral("h+k+l:")).colour, QColor(Qt::black));
    EXPECT_EQ(rowAt(QStringLiteral("k+l:")).colour, QColor(Qt::black));
}

TEST_F(IndexingCommand, RefusalsAndSafeOutputs)
{
    QTemporaryDir dir;
    SyntheticSeriesSpec spec;
    spec.frameCount = 21;
    const Prepared p = prepareSeries(dir.path(), spec);
    const QString hklPath = p.series.directory + QStringLiteral("/synthetic.hkl");

    struct Case
    {
        const char *what;
        QList<Vec3D> basis;
        const char *message;
    };
    const QList<Vec3D> &truth = p.series.reciprocalBasis;
    const Vec3D sum(truth[0].x + truth[1].x, truth[0].y + truth[1].y, truth[0].z + truth[1].z);
    const Case cases[] = {
        {"no cell", {truth[0], truth[1]}, "Unit cell is not ready."},
        {"co-planar", {truth[0], truth[1], sum}, "Warning: co-planar reciprocal basis vectors!"},
        // a 120 x 100 x 100 Angstrom cell: 1.2e6 cubic Angstrom
        {"too large",
         {Vec3D(1.0f / 120, 0, 0), Vec3D(0, 1.0f / 100, 0), Vec3D(0, 0, 1.0f / 100)},
         "The unit cell is too large to index with"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        window->messageEdit->clear();
        load(p);
        window->cell.unitCellBasis = c.basis;
        window->outputIndexingCheck->setChecked(true);
        window->indexButton->click();
        const QList<LogLine> log = logLines(window->messageEdit);
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.last().text.contains(QLatin1String(c.message))) << log.last().text.toStdString();
        EXPECT_EQ(log.last().colour, QColor(Qt::red));
        EXPECT_EQ(window->view3DMerged->peaks().first().h, 0.0);  // nothing indexed
        EXPECT_EQ(window->view3DMerged->groupCount(), 1);
        EXPECT_FALSE(QFileInfo::exists(hklPath));
        EXPECT_TRUE(window->indexButton->isEnabled());
    }

    // no project folder: the run goes on, the files are skipped with a word
    window->messageEdit->clear();
    load(p, QStringLiteral(""));
    window->series.projectName.clear();
    window->outputIndexingCheck->setChecked(true);
    window->indexButton->click();
    EXPECT_TRUE(logHas(window->messageEdit, QStringLiteral("were not written")));
    EXPECT_TRUE(logHas(window->messageEdit, QStringLiteral("were indexed.")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/.hkl")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/.ipf")));
    ASSERT_FALSE(window->peaks.indexedPeaksPerFrame.isEmpty());

    // an index beyond the reflection file's columns: the file is refused,
    // the .p4p still written
    window->messageEdit->clear();
    load(p);
    Peak3D far = p.truth.reflections.first();
    far.setHKL(1000, 2, -3);
    window->outputIndexingResultsToFile({far});
    const QList<LogLine> farLog = logLines(window->messageEdit);
    bool refused = false;
    for (const LogLine &line : farLog)
        refused = refused || (line.text.startsWith(QLatin1String("Reflection (1000, 2, -3) has an index outside -99 to 999"))
                              && line.colour == QColor(Qt::red));
    EXPECT_TRUE(refused);
    EXPECT_FALSE(QFileInfo::exists(hklPath));
    EXPECT_TRUE(logHas(window->messageEdit, QStringLiteral("p4p file written: ")));

    // a run that keeps nothing (every reflection on an edge frame) clears
    // the peaks on the frames and writes an empty list of them
    window->messageEdit->clear();
    Prepared edgeOnly = p;
    QList<Peak3D> onEdges;
    for (const Peak3D &r : p.truth.reflections) {
        if (r.frame == 0 || r.frame == spec.frameCount - 1)
            onEdges << r;
    }
    ASSERT_FALSE(onEdges.isEmpty());
    edgeOnly.truth.reflections = onEdges;
    load(edgeOnly);
    window->outputIndexingCheck->setChecked(true);
    window->indexButton->click();
    EXPECT_TRUE(logHas(window->messageEdit, QStringLiteral("> 0 out of %L1 (") .arg(onEdges.size()) + QStringLiteral(" 0.000%) were indexed.")));
    ASSERT_EQ(window->peaks.indexedPeaksPerFrame.size(), spec.frameCount);
    for (const QList<Peak3D> &frame : window->peaks.indexedPeaksPerFrame)
        EXPECT_TRUE(frame.isEmpty());
    EXPECT_TRUE(window->peaks.peakFrameById.empty());
    EXPECT_EQ(readText(p.series.directory + QStringLiteral("/synthetic.ipf")),
              QStringLiteral("# Frame.no    H    K    L    d*    x    y     I_point    I_2D\n"));
    EXPECT_EQ(groupIds(QStringLiteral("On edge")).size(), onEdges.size());
}

TEST_F(IndexingCommand, ReflectionsBackOntoTheirFrames)
{
    auto chainPeak = [](int frame, double x, double y) {
        Peak3D p;
        p.frame = frame;
        p.x = x;
        p.y = y;
        p.setHKL(9, 9, 9);
        return p;
    };
    MainWindow *w = window;
    w->series.frameFiles = QStringList({"f1", "f2", "f3"});
    w->shifts.shiftCorrections = {QPointF(0, 0), QPointF(1, -1)};  // none for frame 2
    w->shifts.beamCenterX = 100;
    w->shifts.beamCenterY = 200;
    w->peaks.reflectionChains = {{chainPeak(0, 5, 6), chainPeak(1, 7, 8)}, {chainPeak(1, 1, 1)},
                                 {chainPeak(2, -3, -4)}};
    auto reflection = [](int id, int frame, double h, double k, double l) {
        Peak3D r;
        r.id = id;
        r.frame = frame;
        r.setHKL(h, k, l);
        return r;
    };
    w->buildIndexedPeaksOnFrame({reflection(2, 2, 1, 0, 0), reflection(0, 1, -1.02, 2, 2.97),
                                 reflection(1, 1, 0.01, 0, 0), reflection(7, 0, 1, 1, 1)});
    const QVector<QList<Peak3D>> &perFrame = w->peaks.indexedPeaksPerFrame;
    ASSERT_EQ(perFrame.size(), 3);
    // reflection 0: both chain peaks at their frame positions, rounded indices
    ASSERT_EQ(perFrame[0].size(), 1);
    EXPECT_EQ(perFrame[0][0].x, 105.0);
    EXPECT_EQ(perFrame[0][0].y, 206.0);
    EXPECT_EQ(perFrame[0][0].h, -1.0);
    EXPECT_EQ(perFrame[0][0].l, 3.0);
    ASSERT_EQ(perFrame[1].size(), 1);  // reflection 1 rounds to 0 0 0: no peaks
    EXPECT_EQ(perFrame[1][0].x, 108.0);
    EXPECT_EQ(perFrame[1][0].y, 207.0);
    EXPECT_EQ(perFrame[1][0].id, 0);
    // reflection 2's frame has no shift correction: its peak as it was
    ASSERT_EQ(perFrame[2].size(), 1);
    EXPECT_EQ(perFrame[2][0].x, -3.0);
    EXPECT_EQ(perFrame[2][0].h, 9.0);
    // the frame of every reflection by id, -1 for ids not indexed
    EXPECT_EQ(w->peaks.peakFrameById, std::vector<int>({1, 1, 2, -1, -1, -1, -1, 0}));

    // a negative id is reported and gets no entry
    w->messageEdit->clear();
    w->buildIndexedPeaksOnFrame({reflection(-2, 1, 1, 0, 0), reflection(1, 2, 1, 0, 0)});
    EXPECT_EQ(logTexts(w->messageEdit), QStringList({QStringLiteral("Abnormal min ID: -2")}));
    EXPECT_EQ(w->peaks.peakFrameById, std::vector<int>({-1, 2}));

    // a peak on a frame outside the series stops the sorting
    w->messageEdit->clear();
    w->peaks.reflectionChains[1] = {chainPeak(1, 1, 1), chainPeak(5, 1, 1), chainPeak(0, 2, 2)};
    w->shifts.shiftCorrections << QPointF(0, 0) << QPointF(0, 0) << QPointF(0, 0) << QPointF(0, 0);
    w->buildIndexedPeaksOnFrame({reflection(1, 1, 1, 0, 0)});
    EXPECT_EQ(logTexts(w->messageEdit),
              QStringList({QStringLiteral("Sorting peak frames: Frame No. 5 is out of range!")}));
    EXPECT_EQ(w->peaks.indexedPeaksPerFrame[1].size(), 1);
    EXPECT_TRUE(w->peaks.indexedPeaksPerFrame[0].isEmpty());
}

TEST_F(IndexingCommand, TwoFrameSeriesHasNoEdge)
{
    QTemporaryDir dir;
    SyntheticSeriesSpec spec;
    spec.frameCount = 2;
    spec.tiltStep = 1;
    const Prepared p = prepareSeries(dir.path(), spec);
    ASSERT_GT(p.truth.reflections.size(), 20);
    load(p);
    window->indexButton->click();
    EXPECT_TRUE(groupIds(QStringLiteral("On edge")).isEmpty());
    EXPECT_TRUE(logHas(window->messageEdit, QStringLiteral("> %L1 out of %L1 (100.000%) were indexed.")
                                                .arg(p.truth.reflections.size())));
}

TEST_F(IndexingCommand, ThresholdBoxIsExchangedAndTheButtonStartsTheCommand)
{
    // the box is row 25 of the parameter exchange
    window->indexThresholdBox->setValue(0.12);
    window->syncParameters(true);
    EXPECT_DOUBLE_EQ(window->params.indexThreshold, 0.12);
    window->params.indexThreshold = 0.3;
    window->syncParameters(false);
    EXPECT_DOUBLE_EQ(window->indexThresholdBox->value(), 0.3);
    // the page's own connection, never taken down with the others
    window->connectGuiSignals(false);
    window->messageEdit->clear();
    window->cell.unitCellBasis.clear();
    window->indexButton->click();
    window->connectGuiSignals(true);
    EXPECT_EQ(logTexts(window->messageEdit), QStringList({QStringLiteral("Unit cell is not ready.")}));
    // "Reflection Grouping": 230 items, n and the symbol, data n
    ASSERT_EQ(window->pointGroupCombo->count(), 230);
    EXPECT_EQ(window->pointGroupCombo->itemText(13), QStringLiteral(" 14  P 21/c"));
    EXPECT_EQ(window->pointGroupCombo->itemData(229).toInt(), 230);
    EXPECT_TRUE(window->outputRefinedCellCheck->isHidden());
}

TEST_F(IndexingCommand, OutputRefinedUnitCellRunsTheLeastSquaresRefinement)
{
    QTemporaryDir dir;
    SyntheticSeriesSpec spec;
    spec.frameCount = 41;
    const Prepared p = prepareSeries(dir.path(), spec);
    load(p);
    // the check box exists, placed on no page
    window->outputRefinedCellCheck->setChecked(true);
    window->indexButton->click();
    window->outputRefinedCellCheck->setChecked(false);
    const QStringList log = logTexts(window->messageEdit);
    int points = -1;
    const QString head = QStringLiteral("Unit cell refinement: ");
    for (const QString &line : log)
        if (line.startsWith(head))
            points = line.mid(head.size()).section(QLatin1Char(' '), 0, 0).toInt();
    EXPECT_GT(points, 18) << log.join('\n').toStdString();
    const QList<double> cell = lastSix(log, QStringLiteral("Unit cell after UCLS refinement: "));
    ASSERT_EQ(cell.size(), 6) << log.join('\n').toStdString();
    const double truth[] = {spec.a, spec.b, spec.c, spec.alpha, spec.beta, spec.gamma};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(cell[i], truth[i], i < 3 ? 0.01 * truth[i] : 0.5) << i;

    // too few reflections kept for it: the red line, and no refinement
    window->messageEdit->clear();
    QList<Peak3D> few = p.truth.reflections.mid(0, 6);
    window->peaks.mergedPeaks = few;
    window->view3DMerged->setPeaks(few);
    window->fillSelectionGroupTable();
    window->selectionGroupTable->selectRow(0);
    window->outputRefinedCellCheck->setChecked(true);
    window->indexButton->click();
    window->outputRefinedCellCheck->setChecked(false);
    EXPECT_TRUE(logHas(window->messageEdit, QStringLiteral("There aren't enough reflections for unit cell refinement.")));
    EXPECT_FALSE(logHas(window->messageEdit, QStringLiteral("Unit cell refinement: ")));
}

// The table of several thousand reflections goes into the log in slices,
// the window's events taken in between: the log holds the same lines, in
// the same formats, as after one message of the whole table.
TEST_F(IndexingCommand, ALongTableIsLoggedAsOneMessageWouldLogIt)
{
    QList<Peak3D> reflections;
    for (int i = 0; i < 4501; ++i) {
        Peak3D r;
        r.xyz = Vec3D(0.001f * float(i % 97), -0.0007f * float(i), 0.25f);
        r.setHKL(0.37 * i - 900.0, 1.5 - 0.01 * i, 0.125 * (i % 13));
        r.intensity = 0.25 * i;
        r.dStar = 0.1 + 0.00013 * i;
        reflections << r;
    }
    const QString table = indexingTableText(reflections);
    MessageEdit *log = window->messageEdit;
    log->appendMessage(QStringLiteral("before"), Qt::blue);
    log->appendMessage(table, Qt::black);
    log->appendMessage(QStringLiteral("after"), Qt::blue);
    const QString whole = log->document()->toHtml();
    const QStringList wholeLines = logTexts(log);
    const int wholeBlocks = log->document()->blockCount();
    ASSERT_EQ(wholeLines.size(), reflections.size() + 4 + 2);

    log->clear();
    log->appendMessage(QStringLiteral("before"), Qt::blue);
    window->outputIndexingResultsToWindow(reflections);
    log->appendMessage(QStringLiteral("after"), Qt::blue);
    EXPECT_EQ(logTexts(log), wholeLines);
    EXPECT_EQ(log->document()->toHtml(), whole);
    EXPECT_EQ(log->document()->blockCount(), wholeBlocks);
}
