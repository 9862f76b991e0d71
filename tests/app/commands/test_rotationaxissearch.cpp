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
#include "support/gui/toolpages.h"
#include "support/camerapresets.h"
#include "support/seriesproject.h"
#include "support/angles.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"
#include "viewers/vexawidget.h"

#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QHash>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cmath>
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
