// Numbers that no detector, crystal or microscope can give: every reader of
// a side file and of the project file refuses a file holding one, with a
// red line naming the file, the line and the value, and the window keeps
// what it had.  One table per file kind; each field gets NaN, infinity,
// 1e300 and its own out-of-range values, and the good file still loads.
#include "app/mainwindow.h"
#include "frames/vexafile.h"
#include "support/gui/sidefilelog.h"
#include "support/gui/sharedwindow.h"

#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>
#include <cstdlib>
#include <functional>

using namespace sidefiles_test;

namespace {

// A numeric field of a file template: its placeholder index, the line it
// is on, its good value, and values beyond its range besides the three
// every field refuses.
struct Field
{
    // Must match the wording the reader uses in its log line, since the expected message is built
    // from it.
    const char *name;
    // Counted from 1 in the finished file, so comments and blank lines of the template count as
    // well.
    int line;
    QString good;
    QStringList outOfRange;
};

// One file that must be refused, together with what the log has to say about it.
struct Refusal
{
    QString what;
    QByteArray text;
    int line;
    QString field;
    // The number as the reader should have parsed it, not its spelling in the file: "1e300" read
    // as a float is infinity, and that is what the message shows.
    double value;
    // Set where the reported number is a computed one that the test does not predict.
    // expectRefused() then checks the text before and after the number and leaves the number
    // itself open.
    bool anyValue = false;  // the value as computed from the file's numbers
};

// The file with one field changed; fields are %1, %2, ... in the template.
QByteArray fill(const QString &pattern, const QList<Field> &fields, int changed = -1, const QString &value = {})
{
    QString text = pattern;
    // Runs from the highest placeholder down, because replacing %1 first would also hit the start
    // of a %10. With the default of -1 no index matches, so every field gets its good value and
    // the result is the file that must load.
    for (int i = fields.size() - 1; i >= 0; --i)
        text.replace(QStringLiteral("%") + QString::number(i + 1), i == changed ? value : fields[i].good);
    return text.toLatin1();
}

// Every field with NaN, inf, 1e300 (as read: a float for the peak list) and
// its own values.
QList<Refusal> refusals(const QString &pattern, const QList<Field> &fields, bool asFloat = false)
{
    // Each entry spoils a single field and leaves the others good, so a refusal can be traced to
    // that field. One with two values of its own gives six files.
    QList<Refusal> out;
    for (int i = 0; i < fields.size(); ++i) {
        QStringList values{"nan", "inf", "-inf", "1e300"};
        values << fields[i].outOfRange;
        for (const QString &v : values) {
            const QByteArray text = v.toLatin1();
            // Parsed in the reader's own precision. 1e39 is finite as a double but beyond the
            // largest float, so with asFloat the message must say inf.
            const double read = asFloat ? double(std::strtof(text.constData(), nullptr))
                                        : std::strtod(text.constData(), nullptr);
            out.append({QStringLiteral("%1 = %2").arg(QLatin1String(fields[i].name), v), fill(pattern, fields, i, v),
                        fields[i].line, QLatin1String(fields[i].name), read});
        }
    }
    return out;
}

// Comparing texts also covers NaN, which never equals itself as a number. Ten significant digits
// keep -2147483649 whole, where the usual six would give -2.14748e+09. The path is joined on after
// the arguments are filled in, so a percent sign in it is not taken for a placeholder.
QString refusalText(const QString &path, const Refusal &r)
{
    return path + QStringLiteral(" is not used: line %1 gives %2 as %3, which is not a value it can have.")
                      .arg(r.line)
                      .arg(QString::number(r.value, 'g', 10), r.field);
}

// Holds the check that the tests below share. Each test supplies a table of bad files, a load call
// reduced to true or false, and a function that puts the window's state into one string.
class SideFileRefusals : public SharedWindowTest<SideFileRefusals>
{
protected:
    // Each case: the load fails, one red line (after `prefix`) names the
    // refusal, and state() reads the same as before.
    void expectRefused(const QString &name, const QList<Refusal> &cases, const std::function<bool(const QString &)> &load,
                       const std::function<QString()> &state, const QString &prefix = {})
    {
        for (const Refusal &c : cases) {
            SCOPED_TRACE(c.what.toStdString());
            const QString path = writeFile(dir.path(), name, c.text);
            const QString before = state();
            // Noted before each load, so that a message from an earlier case cannot satisfy this
            // one.
            const int logged = logSize(window->messageEdit);
            EXPECT_FALSE(load(path));
            EXPECT_EQ(state(), before);
            const QList<LogLine> lines = logLines(window->messageEdit, logged);
            // The refusal is searched for among the new lines, so a load may log other lines as
            // well without failing the test.
            bool found = false;
            for (const LogLine &l : lines)
                if (l.text == prefix + refusalText(path, c)
                    || (c.anyValue && l.text.startsWith(prefix + path + QString(" is not used: line %1 gives ").arg(c.line))
                        && l.text.endsWith(" as " + c.field + ", which is not a value it can have."))) {
                    found = true;
                    EXPECT_EQ(l.colour, QColor(Qt::red));
                }
            // On failure the last logged line is printed beside the wanted one, which usually
            // shows the difference at once.
            EXPECT_TRUE(found) << "log: " << (lines.isEmpty() ? std::string("(nothing)") : lines.last().text.toStdString())
                               << "\nwanted: " << (prefix + refusalText(path, c)).toStdString();
        }
    }

    QTemporaryDir dir;
};

TEST_F(SideFileRefusals, ShiftFile)
{
    const QString pattern = "# centre, then a shift per frame\r\n%1 %2\r\n   1    0.00    0.00\r\n   2 %3 %4\r\n";
    const QList<Field> fields = {{"centre x", 2, "512.30", {"-0.5", "100000.5"}},
                                 {"centre y", 2, "498.75", {"-1", "1e6"}},
                                 {"shift x", 4, "1.50", {"100000", "-3.5e38"}},
                                 {"shift y", 4, "-2.25", {"-100000", "123456"}}};
    // Two frames, to match the two shifts in the file; with another count the good file at the end
    // would be turned down too. The values held differ from those in the file.
    window->series.frameFiles = QStringList{"a", "b"};
    window->shifts.beamCenterX = 7;
    window->shifts.beamCenterY = 8;
    window->beamCenterXBox->setValue(7);
    window->shifts.shiftCorrections = {{3, 3}, {4, 4}};
    window->fillShiftTable();
    // Takes in the stored values, a centre box and the table's row count, so a load that changed
    // just the display before refusing would be noticed.
    const auto state = [this]() {
        QString s;
        QTextStream(&s) << window->shifts.beamCenterX << ' ' << window->shifts.beamCenterY << ' '
                        << window->beamCenterXBox->value() << ' ' << window->shifts.shiftCorrections.size() << ' '
                        << window->shifts.shiftCorrections.value(1).x() << ' ' << window->shiftTable->rowCount();
        return s;
    };
    expectRefused("s.sc", refusals(pattern, fields), [this](const QString &p) { return window->loadShiftFile(p) != 0; },
                  state);

    // The unspoiled template must load. Without this, a mistake in the template could make every
    // refusal above pass for the wrong reason.
    ASSERT_EQ(window->loadShiftFile(writeFile(dir.path(), "s.sc", fill(pattern, fields))), 1);
    EXPECT_EQ(window->shifts.beamCenterX, 512.3);
    EXPECT_EQ(window->shifts.shiftCorrections, (QList<QPointF>{{0, 0}, {1.5, -2.25}}));
}

TEST_F(SideFileRefusals, UnitCellFile)
{
    const QString pattern = "\xEF\xBB\xBF# cell\na* %1 %2 %3\nb* %4 %5 %6\nc* %7 %8 %9\n";
    // Fields with an empty list still get the four values that refusals() adds to each.
    const QList<Field> fields = {{"a* x", 2, "0.1", {"10.5"}}, {"a* y", 2, "0", {"-11"}},   {"a* z", 2, "0", {}},
                                 {"b* x", 3, "0", {}},         {"b* y", 3, "0.2", {"20"}}, {"b* z", 3, "0", {}},
                                 {"c* x", 4, "0", {}},         {"c* y", 4, "0", {}},       {"c* z", 4, "0.3", {"-1e5"}}};
    QList<Refusal> cases = refusals(pattern, fields);
    // Builds a file from whole vectors, for cases where each number is allowed by itself and the
    // vectors are at fault.
    const auto basis = [&](const char *a, const char *b, const char *c) {
        return QString("\xEF\xBB\xBF# cell\na* %1\nb* %2\nc* %3\n").arg(a, b, c).toLatin1();
    };
    cases.append({"a* too short", basis("0.00005 0 0", "0 0.2 0", "0 0 0.3"), 2, "the length of a*", 0.00005});
    cases.append({"b* of length zero", basis("0.1 0 0", "0 0 0", "0 0 0.3"), 3, "the length of b*", 0});
    // Each 6 is within the range of a component, but the length is the root of 36 + 36 + 36 = 108,
    // about 10.39, and that is too long.
    cases.append({"c* too long", basis("0.1 0 0", "0 0.2 0", "6 6 6"), 4, "the length of c*", std::sqrt(108.0)});
    // c* is a* plus b*, so the volume is exactly zero. This can be known once all three vectors
    // are read, so the last of their lines is named.
    cases.append({"co-planar", basis("0.1 0 0", "0 0.2 0", "0.1 0.2 0"), 4,
                  "the volume share of a*, b*, c* (co-planar vectors)", 0});
    // c* rises 0.00001 out of the plane of the other two. The share is then small but not zero,
    // and it is left open through anyValue.
    cases.append({"nearly co-planar", basis("0.1 0 0", "0 0.1 0", "0.1 0.1 0.00001"), 4,
                  "the volume share of a*, b*, c* (co-planar vectors)", 0, true});
    const QList<Vec3D> held = {Vec3D(0.5f, 0, 0), Vec3D(0, 0.5f, 0), Vec3D(0, 0, 0.5f)};
    window->cell.candidateBasis = held;
    expectRefused("u.uc", cases, [this](const QString &p) { return !window->loadUnitCellFile(p).isEmpty(); },
                  [this]() { return QString::number(window->cell.candidateBasis.size()); });
    // The state string holds the number of vectors alone, so the vectors themselves are compared
    // here, after all the refusals.
    EXPECT_EQ(window->cell.candidateBasis, held);

    EXPECT_EQ(window->loadUnitCellFile(writeFile(dir.path(), "u.uc", fill(pattern, fields))),
              (QList<Vec3D>{Vec3D(0.1f, 0, 0), Vec3D(0, 0.2f, 0), Vec3D(0, 0, 0.3f)}));
}

TEST_F(SideFileRefusals, PeakList)
{
    const QString pattern = "       1    0     0   10.0   20.0    100.0       150.0 8000000000000000\r\n"
                            "\r\n"
                            "       2    1     0 %1 %2 %3 %4 8000000000000000\r\n";
    const QList<Field> fields = {{"x", 3, "30.0", {"100001", "-2e5"}},
                                 {"y", 3, "40.0", {"-100000.5", "3.5e38"}},
                                 {"I_point", 3, "5.0", {"1e39"}},
                                 {"I_2D", 3, "6.0", {"-1e39"}}};
    window->series.frameFiles = QStringList{"a", "b"};
    Peak3D kept;
    kept.x = 9;
    // One peak in the first frame and none in the second, with a tag list of the same shape. The
    // good file puts a peak in the second frame, so its load is told apart from the old state.
    window->peaks.peaksPerFrame = {{kept}, {}};
    window->peaks.peakTags = {{{0}}, {}};
    const auto state = [this]() {
        return QString("%1 %2 %3")
            .arg(window->peaks.peaksPerFrame.size())
            .arg(window->peaks.peaksPerFrame.value(0).size())
            .arg(window->peaks.peaksPerFrame.value(0).value(0).x);
    };
    expectRefused("p.pk", refusals(pattern, fields, true), [this](const QString &p) { return window->readPeakList(p) != 0; },
                  state);

    ASSERT_EQ(window->readPeakList(writeFile(dir.path(), "p.pk", fill(pattern, fields))), 1);
    ASSERT_EQ(window->peaks.peaksPerFrame.size(), 2);
    ASSERT_EQ(window->peaks.peaksPerFrame[1].size(), 1);
    EXPECT_EQ(window->peaks.peaksPerFrame[1][0].y, 40.0f);
}

TEST_F(SideFileRefusals, HotPixelList)
{
    const QString pattern = "# hot pixels\n1 10.9 20.2\n\n2 %1 %2\n";
    // -2147483649 is one below the smallest 32-bit int and 3e9 lies above the largest. The message
    // must show them unchanged, so the range has to be tested before the conversion to whole
    // pixels.
    const QList<Field> fields = {{"x", 4, "512", {"1e6", "-2147483649"}}, {"y", 4, "7", {"-100001", "3e9"}}};
    window->series.hotPixels = {{1, 1}, {2, 2}};
    expectRefused("hotpixels.txt", refusals(pattern, fields),
                  [this](const QString &p) { return window->loadHotPixelFile(p); },
                  [this]() { return QString::number(window->series.hotPixels.size()); });
    EXPECT_EQ(window->series.hotPixels, (QList<QPoint>{{1, 1}, {2, 2}}));

    ASSERT_TRUE(window->loadHotPixelFile(writeFile(dir.path(), "hotpixels.txt", fill(pattern, fields))));
    // Coordinates are cut, not rounded: 10.9 and 20.2 give pixel (10, 20).
    EXPECT_EQ(window->series.hotPixels, (QList<QPoint>{{10, 20}, {512, 7}}));
}

TEST_F(SideFileRefusals, PeakHuntingMask)
{
    const QString pattern = "# a triangle\n1 0 0\n1 %1 %2\n1 10 0\n";
    const QList<Field> fields = {{"x", 3, "5", {"1e6"}}, {"y", 3, "10", {"-100000.1"}}};
    // The state looks at the first polygon, so the mask must start empty for the held one to take
    // that place.
    window->clearPeakHuntingMask();
    // The held polygon has four corners and the one in the tested file three, so the corner count
    // shows which of them the window has.
    ASSERT_TRUE(window->loadMaskIntoTable(writeFile(dir.path(), "held.msk", "4 1 1\n4 2 1\n4 2 2\n4 1 2\n")));
    const auto state = [this]() {
        const QList<QPolygonF> &polygons = window->peaks.peakHuntingMask.getPolygons();
        return QString("%1 %2 %3")
            .arg(polygons.size())
            .arg(polygons.value(0).size())
            .arg(window->maskTable->rowCount());
    };
    expectRefused("m.msk", refusals(pattern, fields), [this](const QString &p) { return window->loadMaskIntoTable(p); },
                  state);
    EXPECT_EQ(window->peaks.peakHuntingMask.getPolygons().value(0).size(), 4);

    ASSERT_TRUE(window->loadMaskIntoTable(writeFile(dir.path(), "m.msk", fill(pattern, fields))));
    EXPECT_EQ(window->peaks.peakHuntingMask.getPolygons().value(0).value(1), QPointF(5, 10));
    // Leaves no polygon behind in the window once the test is done.
    window->clearPeakHuntingMask();
}

TEST_F(SideFileRefusals, ProjectFile)
{
    const QString pattern = "# project\n"
                            "CCDPIXELSIZE %1\nWAVELENGTH %2\nROTATIONAXIS %3\nSTRETCHINGAMP %4\nSTRETCHINGAZIMUTH %5\n"
                            "FILELIST\nFILE a.dm3 -30 0 -30\nFILE b.dm3 %6 %7 %8\nENDFILELIST\n";
    // 1e-300 is positive and finite, yet too small for a pixel size or a wavelength, so a test for
    // greater than zero would not be enough.
    const QList<Field> fields = {{"CCDPIXELSIZE", 2, "0.001", {"1.5", "1e-300"}},
                                 {"WAVELENGTH", 3, "0.0251", {"10.1", "1e-300"}},
                                 {"ROTATIONAXIS", 4, "30.5", {"3600.5", "-1e5"}},
                                 {"STRETCHINGAMP", 5, "0.5", {"100.1", "-101"}},
                                 {"STRETCHINGAZIMUTH", 6, "12", {"-3601"}},
                                 {"stage tilt", 9, "-29.9", {"3700"}},
                                 {"beam tilt", 9, "0.1", {"-3600.01"}},
                                 {"overall tilt", 9, "-29.8", {"1e4"}}};
    QList<Refusal> cases = refusals(pattern, fields);
    // Numbers beyond a double are refused as infinite, not looked past.
    QByteArray huge = fill(pattern, fields, 2, "1e999");
    cases.append({"ROTATIONAXIS = 1e999", huge, 4, "ROTATIONAXIS", HUGE_VAL});

    // The core refuses with the same text it gives the window.
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        const QString path = writeFile(dir.path(), "core.vexa", c.text);
        VexaFile vexa;
        EXPECT_FALSE(vexa.load(path));
        EXPECT_EQ(vexa.getErrorText(), refusalText(path, c));
    }

    window->constants.wavelength = 0.037;
    window->constants.rotationAxisAngle = -12;
    window->series.frameFiles = QStringList{"kept"};
    const auto state = [this]() {
        return QString("%1 %2 %3 %4")
            .arg(window->constants.wavelength)
            .arg(window->constants.rotationAxisAngle)
            .arg(window->constants.stretchAmplitude)
            .arg(window->series.frameFiles.join(','));
    };
    // The window puts its own words before the text that VexaFile reports, so the cases checked on
    // the core above serve again with just this prefix added.
    expectRefused("p.vexa", cases, [this](const QString &p) { return window->loadDataset(p) != 0; }, state,
                  "Error reading vexa file: ");

    VexaFile good;
    ASSERT_TRUE(good.load(writeFile(dir.path(), "good.vexa", fill(pattern, fields)))) << good.getErrorText().toStdString();
    EXPECT_DOUBLE_EQ(good.getRotationAxis(), 30.5);
    // These match the third number of each FILE line, -30 and -29.8, in file order.
    EXPECT_EQ(good.getOverallTilts(), (QList<double>{-30, -29.8}));
}

} // namespace
