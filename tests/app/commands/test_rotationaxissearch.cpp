// "Find" beside the rotation-axis box: generated series whose project gives
// the rotation axis as 0 are searched for peaks through the window, and the
// axis the frames were made with is found, in its sense, over a table of
// axes and lattices. "No" leaves the box and the merged view as they were;
// "Yes" takes the axis into the box, and the merged reflections come to lie
// on the crystal's lattice. Without merged reflections the command says what
// to do first; reflections without a lattice give no axis.
#include "app/mainwindow.h"
#include "support/gui/dialogscript.h"
#include "support/gui/logreader.h"
#include "support/gui/roadwalk.h"
#include "support/gui/toolpages.h"
#include "support/camerapresets.h"
#include "support/seriesproject.h"
#include "support/angles.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"
#include "viewers/selrectitem.h"
#include "viewers/vexawidget.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QAction>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <tuple>

namespace {

// Share of the reflections within 0.1 of whole indices of the true cell.
double indexedShare(const QList<Peak3D> &reflections, const QList<Vec3D> &reciprocalBasis)
{
    Vec3D a, b, c;
    if (reflections.isEmpty() || !::reciprocalBasis(reciprocalBasis[0], reciprocalBasis[1], reciprocalBasis[2], a, b, c))
        return 0;
    int indexed = 0;
    for (const Peak3D &r : reflections) {
        const Vec3D &v = r.xyz;
        bool whole = true;
        for (const Vec3D &axis : {a, b, c}) {
            const double index = double(v.x) * axis.x + double(v.y) * axis.y + double(v.z) * axis.z;
            whole = whole && std::fabs(index - std::round(index)) < 0.1;
        }
        indexed += whole;
    }
    return double(indexed) / reflections.size();
}

struct FoundLine
{
    bool present = false;
    double angle = 0, score = 0, opposite = 0;
};

FoundLine foundLine(const QList<LogLine> &lines)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^Rotation axis from the merged reflections: (-?[0-9.]+)\u00B0 \\(score ([0-9.]+)\u00D7 the median; "
        "opposite sense ([0-9.]+)\u00D7\\)\\.$"));
    FoundLine f;
    for (const LogLine &line : lines) {
        const QRegularExpressionMatch m = pattern.match(line.text);
        if (!m.hasMatch())
            continue;
        EXPECT_EQ(line.colour, QColor(Qt::black));
        f.present = true;
        f.angle = m.captured(1).toDouble();
        f.score = m.captured(2).toDouble();
        f.opposite = m.captured(3).toDouble();
    }
    return f;
}

enum class Camera { None, HybridPixel, Scintillator };

struct AxisCase
{
    const char *name;
    double axis;
    double a, b, c, beta;
    char centring;
    unsigned seed;
    Camera camera = Camera::None;
    int slotCount = 61;
    // Share of the merged reflections within 0.1 of whole indices once the
    // axis is taken (with the axis at 0 it is about 0.01): at the default
    // peak-search settings the camera's frames give noise among the
    // reflections, and where the frames' pixel is small, merging cuts a
    // reflection with a wide rocking curve at the missing slots into pieces
    // that lie off its lattice point (0: not checked).
    double latticeShareAfterYes = 0.8;
};

void PrintTo(const AxisCase &c, std::ostream *out)
{
    *out << c.name;
}

SyntheticSeriesSpec axisSeries(const AxisCase &c)
{
    SyntheticSeriesSpec spec;
    spec.baseName = QStringLiteral("axis");
    spec.width = spec.height = 384;
    spec.beamCentre = QPointF(190.25, 194.5);
    spec.pixelSize = 0.004;
    spec.tiltStart = -15.0;
    spec.tiltStep = 0.5;
    spec.rotationAxisAngle = c.axis;
    spec.a = c.a;
    spec.b = c.b;
    spec.c = c.c;
    spec.beta = c.beta;
    spec.centring = c.centring;
    spec.seed = c.seed;
    spec.frameCount = c.slotCount;
    if (c.camera == Camera::HybridPixel)
        applyHybridPixelCamera(spec);
    else if (c.camera == Camera::Scintillator)
        applyScintillatorCamera(spec);
    return spec;
}

class FindRotationAxis : public ::testing::TestWithParam<AxisCase>
{
protected:
    void TearDown() override { Dialogs::setAnswerer({}); }

    // Opens the series and runs the peak search (which merges) from its page.
    void openAndSearchPeaks(MainWindow &w, const SyntheticSeries &truth)
    {
        w.resize(1400, 1000);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.openFiles({truth.projectPath});
        ASSERT_EQ(w.series.frameFiles.size(), truth.framePaths.size());
        ASSERT_EQ(w.rotationAxisBox->value(), 0.0);
        showPage(w, QStringLiteral("Peak Search"));
        QTest::mouseClick(w.runPeakHuntingButton, Qt::LeftButton);
        ASSERT_GE(w.peaks.mergedPeaks.size(), 40);
        showPage(w, QStringLiteral("Frames"));
    }

    // Clicks "Find" with the answer to its question; the log lines it added.
    QList<LogLine> find(MainWindow &w, QMessageBox::StandardButton answer, DialogScript &script)
    {
        script.answers = {DialogScript::button(answer)};
        script.asked.clear();
        script.install();
        const int before = logLines(w.messageEdit).size();
        QTest::mouseClick(w.findRotationAxisButton, Qt::LeftButton);
        Dialogs::setAnswerer({});
        return logLines(w.messageEdit).mid(before);
    }
};

} // namespace

TEST_P(FindRotationAxis, FindsTheFramesAxisFromZeroAndTakesItOnYes)
{
    const AxisCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SyntheticSeries truth;
    QString error;
    ASSERT_TRUE(generateSeriesProject(axisSeries(c), dir.path(), truth, TrueShifts | TrueHotPixels, &error))
        << error.toStdString();
    ASSERT_TRUE(recordAxisZero(truth));

    MainWindow w;
    openAndSearchPeaks(w, truth);
    if (HasFatalFailure())
        return;
    const QList<Peak3D> mergedBefore = w.peaks.mergedPeaks;
    const QList<Peak3D> viewBefore = w.view3DMerged->peaks();
    EXPECT_LT(indexedShare(mergedBefore, truth.reciprocalBasis), 0.5);

    // "No": the axis is logged, nothing else changes
    DialogScript script;
    const QList<LogLine> noLines = find(w, QMessageBox::No, script);
    const FoundLine found = foundLine(noLines);
    ASSERT_TRUE(found.present) << logTexts(w.messageEdit).join('\n').toStdString();
    ASSERT_EQ(script.asked.size(), 1);
    EXPECT_EQ(script.asked[0].kind, Dialogs::Request::Question);
    EXPECT_LT(std::fabs(signedAngleDifference(found.angle, c.axis)), 1.0) << found.angle;
    EXPECT_GE(found.score, 3.0);
    EXPECT_LT(found.opposite, found.score);
    EXPECT_TRUE(script.asked[0].text.contains(QString::number(found.angle, 'f', 1)))
        << script.asked[0].text.toStdString();
    EXPECT_EQ(w.rotationAxisBox->value(), 0.0);
    ASSERT_EQ(w.view3DMerged->peaks().size(), viewBefore.size());
    for (int i = 0; i < viewBefore.size(); ++i)
        ASSERT_EQ(w.view3DMerged->peaks()[i].xyz, viewBefore[i].xyz) << i;
    for (const LogLine &line : noLines)
        EXPECT_NE(line.colour, QColor(Qt::red)) << line.text.toStdString();
    const QString projectLine = QStringLiteral("The project file %1 still holds ROTATIONAXIS 0, which it gives again when "
                                               "it is opened: to keep %2\u00B0, change that line of it to "
                                               "\"ROTATIONAXIS %2\".");
    for (const LogLine &line : noLines)
        EXPECT_FALSE(line.text.startsWith(QStringLiteral("The project file "))) << line.text.toStdString();

    // "Yes": the box takes the axis, the peaks are mapped and merged again
    // and the merged reflections lie on the crystal's lattice
    const QList<LogLine> yesLines = find(w, QMessageBox::Yes, script);
    ASSERT_EQ(script.asked.size(), 1);
    EXPECT_EQ(foundLine(yesLines).angle, found.angle);
    EXPECT_DOUBLE_EQ(w.rotationAxisBox->value(), found.angle);
    EXPECT_DOUBLE_EQ(w.constants.rotationAxisAngle, found.angle);
    for (const LogLine &line : yesLines)
        EXPECT_NE(line.colour, QColor(Qt::red)) << line.text.toStdString();
    ASSERT_FALSE(w.peaks.mergedPeaks.isEmpty());
    if (c.latticeShareAfterYes > 0)
        EXPECT_GT(indexedShare(w.peaks.mergedPeaks, truth.reciprocalBasis), c.latticeShareAfterYes);
    // the merged view shows the new reflections, none where it was
    QHash<int, Vec3D> shown;
    for (const Peak3D &p : w.view3DMerged->peaks())
        shown.insert(p.id, p.xyz);
    std::set<std::tuple<float, float, float>> before;
    for (const Peak3D &m : mergedBefore)
        before.insert(std::make_tuple(m.xyz.x, m.xyz.y, m.xyz.z));
    int matched = 0, unmoved = 0;
    for (const Peak3D &m : w.peaks.mergedPeaks) {
        matched += shown.value(m.id, Vec3D(-1, -1, -1)) == m.xyz;
        unmoved += before.count(std::make_tuple(m.xyz.x, m.xyz.y, m.xyz.z)) > 0;
    }
    EXPECT_EQ(matched, w.peaks.mergedPeaks.size());
    EXPECT_LT(unmoved, w.peaks.mergedPeaks.size() / 20);

    // The last line says that the project file still holds the old axis and
    // how to keep the new one; done as it says, the axis comes back with
    // the project.
    const QString kept = QString::number(w.rotationAxisBox->value(), 'g', 10);
    ASSERT_FALSE(yesLines.isEmpty());
    EXPECT_EQ(yesLines.last().text, projectLine.arg(QDir::toNativeSeparators(truth.projectPath), kept));
    EXPECT_EQ(yesLines.last().colour, QColor(Qt::black));
    QFile project(truth.projectPath);
    ASSERT_TRUE(project.open(QIODevice::ReadOnly));
    QByteArray text = project.readAll();
    project.close();
    ASSERT_TRUE(text.contains("ROTATIONAXIS 0\n"));
    text.replace("ROTATIONAXIS 0\n", "ROTATIONAXIS " + kept.toLatin1() + '\n');
    ASSERT_TRUE(project.open(QIODevice::WriteOnly | QIODevice::Truncate));
    project.write(text);
    project.close();
    MainWindow again;
    ASSERT_EQ(again.loadDataset(truth.projectPath), 1);
    EXPECT_DOUBLE_EQ(again.rotationAxisBox->value(), w.rotationAxisBox->value());
}

INSTANTIATE_TEST_SUITE_P(Lattices, FindRotationAxis,
                         ::testing::Values(AxisCase{"MonoclinicP_axis30", 30.0, 7.2, 9.5, 11.3, 98.0, 'P', 3},
                                           AxisCase{"OrthorhombicC_axisMinus115", -115.0, 8.5, 11.2, 6.4, 90.0, 'C', 5},
                                           AxisCase{"CubicF_axis172", 172.0, 8.35, 8.35, 8.35, 90.0, 'F', 11},
                                           AxisCase{"HybridPixel_MonoclinicP_axis47", 47.0, 7.2, 9.5, 11.3, 98.0, 'P', 4,
                                                    Camera::HybridPixel, 80, 0.15},
                                           AxisCase{"HybridPixel_CubicI_axisMinus140", -140.0, 7.1, 7.1, 7.1, 90.0, 'I', 6,
                                                    Camera::HybridPixel, 80, 0.15},
                                           AxisCase{"Scintillator_OrthorhombicC_axisMinus100", -100.0, 8.5, 11.2, 6.4, 90.0,
                                                    'C', 7, Camera::Scintillator, 30, 0.0}),
                         [](const ::testing::TestParamInfo<AxisCase> &info) { return std::string(info.param.name); });

namespace {

// A project of generated frames (only the first rendered) with its true
// shifts, opened in a shown window.
class FindRotationAxisRefusals : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SyntheticSeriesSpec spec;
        spec.baseName = QStringLiteral("plain");
        spec.frameCount = 31;
        spec.renderedFrames = 1;
        QString error;
        ASSERT_TRUE(generateSeriesProject(spec, dir.path(), truth, TrueShifts, &error)) << error.toStdString();
        w.resize(1400, 1000);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    }
    void TearDown() override { Dialogs::setAnswerer({}); }

    // Clicks "Find"; the log lines it added. Every dialog is recorded.
    QList<LogLine> clickFind()
    {
        script.install();
        const int before = logLines(w.messageEdit).size();
        QTest::mouseClick(w.findRotationAxisButton, Qt::LeftButton);
        Dialogs::setAnswerer({});
        return logLines(w.messageEdit).mid(before);
    }

    QTemporaryDir dir;
    SyntheticSeries truth;
    MainWindow w;
    DialogScript script;
};

} // namespace

TEST_F(FindRotationAxisRefusals, WithoutMergedReflectionsItSaysToRunThePeakSearch)
{
    w.openFiles({truth.projectPath});
    ASSERT_EQ(w.series.frameFiles.size(), truth.spec.frameCount);
    ASSERT_TRUE(w.peaks.mergedPeaks.isEmpty());
    const double axis = w.rotationAxisBox->value();

    const QList<LogLine> lines = clickFind();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].colour, QColor(Qt::red));
    EXPECT_TRUE(lines[0].text.contains(QStringLiteral("Run the peak search first"))) << lines[0].text.toStdString();
    EXPECT_TRUE(script.asked.isEmpty());
    EXPECT_EQ(w.rotationAxisBox->value(), axis);
    EXPECT_TRUE(w.findRotationAxisButton->isEnabled());
}

TEST_F(FindRotationAxisRefusals, ReflectionsWithoutALatticeGiveNoAxis)
{
    // Ten peaks per frame strewn over the frame, as noise found as peaks
    // would be; each merges into a reflection of its own.
    SyntheticSeries noise = truth;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> across(20.0, 490.0), strength(200.0, 2000.0);
    for (int f = 0; f < noise.spotsPerFrame.size(); ++f) {
        QList<SyntheticSpot> spots;
        for (int i = 0; i < 10; ++i) {
            SyntheticSpot s;
            s.frame = f;
            s.x = across(random);
            s.y = across(random);
            s.intensity = strength(random);
            s.intensity2D = 5 * s.intensity;
            spots << s;
        }
        noise.spotsPerFrame[f] = spots;
    }
    ASSERT_TRUE(writeTruePeakList(noise, sideFilePath(noise, QStringLiteral("pk"))));
    w.openFiles({truth.projectPath});
    showPage(w, QStringLiteral("3D Peak Merging"));
    QTest::mouseClick(w.mergeButton, Qt::LeftButton);
    ASSERT_GT(w.peaks.mergedPeaks.size(), 200);
    showPage(w, QStringLiteral("Frames"));
    const double axis = w.rotationAxisBox->value();

    const QList<LogLine> lines = clickFind();
    EXPECT_FALSE(foundLine(lines).present);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last().colour, QColor(Qt::red));
    EXPECT_TRUE(lines.last().text.startsWith(QStringLiteral("Rotation axis not found from the merged reflections")))
        << lines.last().text.toStdString();
    EXPECT_TRUE(script.asked.isEmpty());
    EXPECT_EQ(w.rotationAxisBox->value(), axis);
}

namespace {

// Whether a line of the sense's doubt is among the lines, and in red.
bool senseDoubted(const QList<LogLine> &lines)
{
    for (const LogLine &line : lines)
        if (line.text.startsWith(QStringLiteral("The sense of the rotation is in doubt"))) {
            EXPECT_EQ(line.colour, QColor(Qt::red));
            return true;
        }
    return false;
}

// The round lines of one "Find": each says what the reflections were
// merged with and what was found.
struct RoundLine
{
    double found = 0, mergedWith = 0;
};

QList<RoundLine> roundLines(const QList<LogLine> &lines)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^Round ([0-9]+): (-?[0-9.]+)\u00B0 from [0-9]+ reflections merged with (-?[0-9.]+)\u00B0 \\(score "
        "[0-9.]+\u00D7 the median\\)\\.$"));
    QList<RoundLine> rounds;
    for (const LogLine &line : lines) {
        const QRegularExpressionMatch m = pattern.match(line.text);
        if (!m.hasMatch())
            continue;
        EXPECT_EQ(m.captured(1).toInt(), rounds.size() + 1);
        rounds.append({m.captured(2).toDouble(), m.captured(3).toDouble()});
    }
    return rounds;
}

} // namespace

// The reflections merged with a wrong axis are cut and joined where the
// right axis would not, and the axis found from them moves with the start.
// The peaks of a hybrid-pixel series with the real series' geometry are
// those a too low threshold finds: the spots a pixel or two off, among 150
// peaks of noise per frame up to several times as strong. Merged again
// with the axis found until it settles, the answer is the same from starts
// 0, 2 and 5 degrees off the frames' axis on either side, and from 0.
TEST(FindRotationAxisFromAnyStart, TheAxisFoundDoesNotDependOnTheStartingAxis)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const AxisCase c{"HybridPixel_OrthorhombicC_axisMinus148.5", -148.5, 18.98, 21.22, 7.96, 90.0, 'C', 9,
                     Camera::HybridPixel, 60};
    SyntheticSeriesSpec spec = axisSeries(c);
    spec.width = spec.height = 512;
    spec.beamCentre = QPointF(258.9, 265.4);
    spec.pixelSize = 0.0054744;
    spec.tiltStart = -28.0;
    spec.tiltStep = 0.9535;
    spec.renderedFrames = 1;
    SyntheticSeries truth;
    QString error;
    ASSERT_TRUE(generateSeriesProject(spec, dir.path(), truth, TrueShifts, &error)) << error.toStdString();
    ASSERT_TRUE(recordAxisZero(truth));
    std::vector<double> heights;
    for (const QList<SyntheticSpot> &frame : truth.spotsPerFrame)
        for (const SyntheticSpot &s : frame)
            heights.push_back(s.intensity);
    ASSERT_FALSE(heights.empty());
    std::nth_element(heights.begin(), heights.begin() + std::ptrdiff_t(heights.size() / 2), heights.end());
    const double median = heights[heights.size() / 2];
    std::mt19937 random(3);
    std::normal_distribution<double> offPosition(0.0, 1.5);
    std::uniform_real_distribution<double> across(20.0, 490.0), strength(0.1 * median, 6.0 * median);
    for (int f = 0; f < truth.spotsPerFrame.size(); ++f) {
        for (SyntheticSpot &s : truth.spotsPerFrame[f]) {
            s.x = std::round(s.x + offPosition(random));
            s.y = std::round(s.y + offPosition(random));
        }
        for (int i = 0; i < 150; ++i) {
            SyntheticSpot s;
            s.frame = f;
            s.x = std::round(across(random));
            s.y = std::round(across(random));
            s.intensity = strength(random);
            s.intensity2D = 5 * s.intensity;
            truth.spotsPerFrame[f] << s;
        }
    }
    ASSERT_TRUE(writeTruePeakList(truth, sideFilePath(truth, QStringLiteral("pk"))));
    MainWindow w;
    w.resize(1400, 1000);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.openFiles({truth.projectPath});
    ASSERT_EQ(w.rotationAxisBox->value(), 0.0);

    DialogScript script;
    QList<double> answers;
    for (const double start : {0.0, c.axis, c.axis + 2.0, c.axis - 2.0, c.axis + 5.0, c.axis - 5.0}) {
        w.rotationAxisBox->setValue(start);
        showPage(w, QStringLiteral("3D Peak Merging"));
        QTest::mouseClick(w.mergeButton, Qt::LeftButton);
        showPage(w, QStringLiteral("Frames"));
        script.answers = {DialogScript::button(QMessageBox::No)};
        script.asked.clear();
        script.install();
        const int before = logLines(w.messageEdit).size();
        QTest::mouseClick(w.findRotationAxisButton, Qt::LeftButton);
        Dialogs::setAnswerer({});
        const QList<LogLine> lines = logLines(w.messageEdit).mid(before);
        const FoundLine found = foundLine(lines);
        ASSERT_TRUE(found.present) << "from " << start << ":\n" << logTexts(w.messageEdit).join('\n').toStdString();
        for (const LogLine &line : lines)
            EXPECT_FALSE(line.text.startsWith(QStringLiteral("The rotation axis did not settle")))
                << "from " << start << ": " << line.text.toStdString();
        // the rounds start from the axis of the merge, each merges with the
        // one before's answer, and the last found the axis it was merged with
        const QList<RoundLine> rounds = roundLines(lines);
        ASSERT_FALSE(rounds.isEmpty());
        EXPECT_LE(rounds.size(), 6);
        EXPECT_NEAR(rounds.first().mergedWith, start, 0.05);
        for (int i = 1; i < rounds.size(); ++i)
            EXPECT_EQ(rounds[i].mergedWith, rounds[i - 1].found);
        EXPECT_LT(std::fabs(signedAngleDifference(rounds.last().found, rounds.last().mergedWith)), 0.25);
        EXPECT_EQ(rounds.last().found, found.angle);
        std::printf("from %.1f: %.1f in %d rounds (the first %.1f)\n", start, found.angle, int(rounds.size()),
                    rounds.first().found);
        EXPECT_LT(std::fabs(signedAngleDifference(found.angle, c.axis)), 1.0) << "from " << start;
        answers.append(found.angle);
    }
    double low = 0, high = 0;
    for (double a : answers) {
        low = std::min(low, signedAngleDifference(a, answers.first()));
        high = std::max(high, signedAngleDifference(a, answers.first()));
    }
    EXPECT_LE(high - low, 0.3 + 1e-9);
}

// Two crystals in one series, the second seen through the opposite sense
// of the rotation: each sense finds a lattice, and the search's best
// stands little above the opposite sense's. The answer is still given,
// with a red line that the sense is in doubt; a clean series gets none
// (the table above).
TEST_F(FindRotationAxisRefusals, AThinMarginOverTheOppositeSenseIsSaidInRed)
{
    SyntheticSeriesSpec second = truth.spec;
    second.rotationAxisAngle = truth.spec.rotationAxisAngle + 180.0;
    second.a = 11.5;
    second.b = 14.2;
    second.c = 17.1;
    second.beta = 100.0;
    second.spotAmplitude = 1.15 * truth.spec.spotAmplitude;
    second.orientation[0] = -35.0;
    second.orientation[1] = 12.0;
    second.orientation[2] = 70.0;
    SyntheticSeries other;
    computeSyntheticTruth(second, other);
    SyntheticSeries both = truth;
    ASSERT_EQ(other.spotsPerFrame.size(), both.spotsPerFrame.size());
    for (int f = 0; f < both.spotsPerFrame.size(); ++f)
        both.spotsPerFrame[f] += other.spotsPerFrame[f];
    ASSERT_TRUE(writeTruePeakList(both, sideFilePath(both, QStringLiteral("pk"))));
    w.openFiles({truth.projectPath});
    showPage(w, QStringLiteral("3D Peak Merging"));
    QTest::mouseClick(w.mergeButton, Qt::LeftButton);
    showPage(w, QStringLiteral("Frames"));

    script.answers = {DialogScript::button(QMessageBox::No)};
    const QList<LogLine> lines = clickFind();
    const FoundLine found = foundLine(lines);
    ASSERT_TRUE(found.present) << logTexts(w.messageEdit).join('\n').toStdString();
    std::printf("thin margin: %.1f, score %.1f, opposite %.1f\n", found.angle, found.score, found.opposite);
    EXPECT_LT(std::fabs(std::remainder(found.angle - truth.spec.rotationAxisAngle, 180.0)), 1.0) << found.angle;
    EXPECT_LT(found.score, 1.5 * found.opposite);
    EXPECT_TRUE(senseDoubted(lines)) << logTexts(w.messageEdit).join('\n').toStdString();
    EXPECT_EQ(script.asked.size(), 1);
}

// A real series of a hybrid-pixel camera whose collection log gave the
// axis as 0 (the frames' axis is -148.5 degrees, within 2): after the peak
// search, "Find" gives it within 1.5 degrees, in its sense. The frames are
// taken from where they are kept, through links beside a copy of the
// project that says 0.
TEST(FindRotationAxisOnRealFrames, MordeniteFromAxisZero)
{
    const QString frames = QStringLiteral(TESRAP_SOURCE_DIR "/../shared/realframes/mordenite");
    const QString project = frames + QStringLiteral("/mordenite.vexa");
    if (!QFileInfo::exists(project))
        GTEST_SKIP() << "the real series is not at " << frames.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile in(project);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QString text = QString::fromLatin1(in.readAll());
    text.replace(QRegularExpression(QStringLiteral("ROTATIONAXIS [^\\n]*")), QStringLiteral("ROTATIONAXIS 0"));
    const QString copy = dir.filePath(QStringLiteral("mordenite.vexa"));
    QFile out(copy);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_GT(out.write(text.toLatin1()), 0);
    out.close();
    for (const QString &name : QDir(frames).entryList({QStringLiteral("*.mrc")}, QDir::Files))
        ASSERT_TRUE(QFile::link(QDir(frames).filePath(name), dir.filePath(name))) << name.toStdString();

    MainWindow w;
    openWithFileOpen(w, copy);
    waitForFrameSurvey(w);
    Dialogs::setAnswerer({});
    ASSERT_EQ(w.series.frameFiles.size(), 53);
    ASSERT_EQ(w.rotationAxisBox->value(), 0.0);
    // the shifts from the 64-pixel region on the direct beam
    showPage(w, QStringLiteral("Shift Evaluation"));
    QAction *size = reference64Action(w);
    ASSERT_NE(size, nullptr);
    size->trigger();
    w.imageScene->selectionItem()->setPos(QPointF(259, 265));
    QTest::mouseClick(w.runShiftButton, Qt::LeftButton);
    ASSERT_EQ(w.shifts.shiftCorrections.size(), 53) << logTexts(w.messageEdit).join('\n').toStdString();
    showPage(w, QStringLiteral("Peak Search"));
    QTest::mouseClick(w.runPeakHuntingButton, Qt::LeftButton);
    ASSERT_GE(w.peaks.mergedPeaks.size(), 40) << logTexts(w.messageEdit).join('\n').toStdString();
    showPage(w, QStringLiteral("Frames"));

    DialogScript script;
    script.answers = {DialogScript::button(QMessageBox::No)};
    script.install();
    const int before = logLines(w.messageEdit).size();
    QTest::mouseClick(w.findRotationAxisButton, Qt::LeftButton);
    Dialogs::setAnswerer({});
    const QList<LogLine> lines = logLines(w.messageEdit).mid(before);
    const FoundLine found = foundLine(lines);
    ASSERT_TRUE(found.present) << logTexts(w.messageEdit).join('\n').toStdString();
    const QList<RoundLine> rounds = roundLines(lines);
    std::printf("mordenite from axis 0: %.1f after %d rounds (the first %.1f), score %.1f, opposite sense %.1f%s\n",
                found.angle, int(rounds.size()), rounds.value(0).found, found.score, found.opposite,
                senseDoubted(lines) ? ", the sense in doubt" : "");
    // within 1.5 degrees of the frames' axis, not of its opposite
    EXPECT_LT(std::fabs(signedAngleDifference(found.angle, -148.5)), 1.5) << found.angle;
    EXPECT_GT(found.score, found.opposite);
}

