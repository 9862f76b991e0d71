// Damaged input through the real window: frames that are not what their
// series needs, project files whose frame list does not read, and damaged
// side files. Each is refused with its line, or reported and repaired; the
// shift evaluation and the peak search never write nonsense to .sc or .pk,
// and a refused side file leaves the window's state as it was.
#include "app/mainwindow.h"
#include "frames/frameloading.h"
#include "frames/peaklistfile.h"
#include "frames/textlinefile.h"
#include "frames/vexafile.h"
#include "reciprocal/reflectionlists.h"
#include "frames/sidefileio.h"
#include "frames/staletemporaries.h"
#include "image/filestream.h"
#include "image/imgobj.h"
#include "image/mrcfile.h"
#include "support/gui/dialogscript.h"
#include "support/gui/logreader.h"
#include "support/seriesproject.h"
#include "support/sidefiles_testutil.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"
#include "viewers/selrectitem.h"
#include "viewers/vexawidget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include <sys/stat.h>

namespace {

SyntheticSeriesSpec damagedSeries()
{
    SyntheticSeriesSpec spec;
    spec.width = spec.height = 96;
    spec.beamCentre = QPointF(48.25, 47.5);
    spec.frameCount = 6;
    spec.tiltStart = -3.0;
    spec.hotPixelCount = 0;
    spec.baseName = QStringLiteral("damaged");
    return spec;
}

using sidefiles_test::readFile;

void writeAll(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    sidefiles_test::writeFile(info.path(), info.fileName(), bytes);
}

void putWord(QByteArray &bytes, int offset, qint32 v)
{
    std::memcpy(bytes.data() + offset, &v, 4);
}

// Every step-th pixel of a float MRC frame set to value, at most count of
// them; how many.
int setEvery(QByteArray &mrc, int step, float value, int count = INT_MAX)
{
    const int pixels = (mrc.size() - 1024) / 4;
    int n = 0;
    for (int i = 0; i < pixels && n < count; i += step, ++n)
        std::memcpy(mrc.data() + 1024 + 4 * i, &value, 4);
    return n;
}

int setEveryHundredth(QByteArray &mrc, float value)
{
    return setEvery(mrc, 100, value);
}

QString sideFile(const SyntheticSeries &s, const char *suffix)
{
    return s.directory + QLatin1Char('/') + s.spec.baseName + QLatin1Char('.') + QLatin1String(suffix);
}

class DamagedInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QString error;
        ASSERT_TRUE(generateSeriesProject(damagedSeries(), dir.path(), truth,
                                          TruePeakList | TrueShifts | TrueUnitCell, &error))
            << error.toStdString();
        w.resize(1200, 900);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    }

    QStringList logSince(int start) const { return logTexts(w.messageEdit).mid(start); }
    QList<LogLine> linesSince(int start) const { return logLines(w.messageEdit).mid(start); }

    // A 64-pixel reference region on the direct beam of frame 1, and Run.
    void runShiftEvaluation()
    {
        w.switchToImgIndex(1);
        w.selectionSizeActions.at(1)->trigger();
        w.imageScene->selectionItem()->setPos(truth.spec.beamCentre);
        ASSERT_TRUE(w.runShiftButton->isEnabled());
        w.runShiftButton->click();
    }

    QTemporaryDir dir;
    SyntheticSeries truth;
    MainWindow w;
};

// Frame, position and intensity of every peak, frame by frame.
QList<QList<double>> peakRecords(const QList<QList<Peak3D>> &peaks)
{
    QList<QList<double>> out;
    for (const QList<Peak3D> &frame : peaks)
        for (const Peak3D &p : frame)
            out.append({double(p.frame), p.x, p.y, p.intensity});
    return out;
}

bool hasLine(const QList<LogLine> &lines, const QString &text, const QColor &colour)
{
    for (const LogLine &l : lines)
        if (l.text == text && l.colour == colour)
            return true;
    return false;
}

} // namespace

TEST_F(DamagedInput, DamagedFramesAreRefusedOrReportedAndNothingNonsenseIsSaved)
{
    const QString path = truth.framePaths.at(2);
    const QString name = QFileInfo(path).fileName();
    const QByteArray good = readFile(path);
    ASSERT_EQ(good.size(), 1024 + 96 * 96 * 4);
    std::vector<CImgObj<float> *> original;
    ASSERT_EQ(readMrc(path.toStdWString(), original), 1);
    ASSERT_EQ(original.size(), 1u);
    std::unique_ptr<CImgObj<float>> originalFrame(original.front());

    struct Case
    {
        const char *what;
        std::function<int(QByteArray &)> damage;  // returns a count for the line, if any
        QString line;                             // %1 the file name, %2 the count
        QColor colour;
        bool refused;  // the frame is not used
        bool fifo = false;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const QString notFinite = QStringLiteral("%1: %2 pixels are not finite numbers; they are set to 0.");
    const QString failed = QStringLiteral("%1: failed to load");
    const QString beyondAnyCamera =
        QStringLiteral("%1: %2 pixels lie beyond \u00B11e+09, far outside any detector's range; they are set to 0.");
    const std::vector<Case> cases = {
        {"NaN", [&](QByteArray &b) { return setEveryHundredth(b, nan); }, notFinite, Qt::red, false},
        {"Inf", [&](QByteArray &b) { return setEveryHundredth(b, -inf); }, notFinite, Qt::red, false},
        {"3e38", [&](QByteArray &b) { return setEveryHundredth(b, 3e38f); }, beyondAnyCamera, Qt::red, false},
        // values no camera records, far below the float range: taken for
        // the strongest spots and the direct beam if left
        {"1e20 in 200 pixels", [&](QByteArray &b) { return setEvery(b, 46, 1e20f, 200); }, beyondAnyCamera, Qt::red,
         false},
        {"-1e10", [&](QByteArray &b) { return setEvery(b, 46, -1e10f, 200); }, beyondAnyCamera, Qt::red, false},
        {"short data", [](QByteArray &b) { b.truncate(1024 + 96 * 96 * 2); return 0; }, failed, Qt::red, true},
        {"long data", [](QByteArray &b) { b.append(QByteArray(100, '\x7f')); return 100; },
         QStringLiteral("%1: the file holds %2 bytes more than its header declares; they are not read."), Qt::black,
         false},
        {"other size", [](QByteArray &b) { putWord(b, 0, 48); putWord(b, 4, 192); return 0; },
         QStringLiteral("%1: 48\u00D7192 pixels, but the first frame of the series has 96\u00D796; the frame is not "
                        "used."),
         Qt::red, true},
        {"wrong mode", [](QByteArray &b) { putWord(b, 12, 6); return 0; },
         QStringLiteral("%1: MRC mode 6, but the first frame of the series has mode 2; the frame is not used."),
         Qt::red, true},
        {"big-endian", [](QByteArray &b) {
             // every word of the header and every pixel byte-swapped, and
             // the machine stamp of big-endian numbers
             for (int i = 0; i + 4 <= b.size(); i += 4)
                 std::reverse(b.data() + i, b.data() + i + 4);
             b[212] = 0x11;
             b[213] = 0x11;
             b[214] = 0;
             b[215] = 0;
             return 0;
         },
         QString(), Qt::black, false},
        {"FIFO", [](QByteArray &) { return 0; }, failed, Qt::red, true, true},
    };
    // the peaks of the sound frame (the peak list of the series kept)
    const QByteArray truePk = readFile(sideFile(truth, "pk"));
    ASSERT_EQ(w.loadDataset(truth.projectPath), 1);
    w.runPeakHunting();
    ASSERT_EQ(w.peaks.peaksPerFrame.size(), 6);
    const QList<Peak3D> goodPeaks = w.peaks.peaksPerFrame.at(2);
    ASSERT_FALSE(goodPeaks.isEmpty());
    writeAll(sideFile(truth, "pk"), truePk);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path);
        QByteArray bytes = good;
        const int count = c.damage(bytes);
        if (c.fifo)
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            writeAll(path, bytes);
        const QByteArray scBefore = readFile(sideFile(truth, "sc"));
        const QByteArray pkBefore = readFile(sideFile(truth, "pk"));

        const int start = logTexts(w.messageEdit).size();
        ASSERT_EQ(w.loadDataset(truth.projectPath), 1);
        w.switchToImgIndex(3);
        const QList<LogLine> shown = linesSince(start);
        const QString line = c.line.isEmpty()                      ? QString()
                             : c.line.contains(QLatin1String("%2")) ? c.line.arg(name).arg(count)
                                                                    : c.line.arg(name);
        if (!c.line.isEmpty())
            EXPECT_TRUE(hasLine(shown, line, c.colour))
                << logSince(start).join('\n').toStdString();
        if (c.refused) {
            EXPECT_TRUE(w.series.frameImages.empty());
        } else {
            // the frame is there, and only its damaged pixels changed
            ASSERT_EQ(w.series.frameImages.size(), 1u);
            const CImgObj<float> &frame = *w.series.frameImages.front();
            ASSERT_EQ(frame.width(), 96);
            int zeroed = 0, differ = 0;
            for (int i = 0; i < frame.count(); ++i) {
                ASSERT_TRUE(std::isfinite(frame.data()[i]));
                if (frame.data()[i] != originalFrame->data()[i])
                    ++(frame.data()[i] == 0 ? zeroed : differ);
            }
            EXPECT_EQ(differ, 0);
            EXPECT_EQ(zeroed, c.line == notFinite || c.line == beyondAnyCamera ? count : 0);
        }

        const int run = logTexts(w.messageEdit).size();
        runShiftEvaluation();
        const QStringList runLog = logSince(run);
        if (c.refused) {
            EXPECT_EQ(readFile(sideFile(truth, "sc")), scBefore);
            EXPECT_EQ(runLog.filter(QStringLiteral(">Image shift evaluation stopped after frame 2 of 6")).size(), 1)
                << runLog.join('\n').toStdString();
            // the peak search stops there too, and keeps the peak list
            const int hunt = logTexts(w.messageEdit).size();
            w.runPeakHunting();
            EXPECT_EQ(logSince(hunt).filter(QStringLiteral(">Peak hunting did not finish.")).size(), 1)
                << logSince(hunt).join('\n').toStdString();
            EXPECT_EQ(readFile(sideFile(truth, "pk")), pkBefore);
            // and so does an export (with the shifts of the file, kept)
            ASSERT_EQ(w.loadDataset(truth.projectPath), 1);
            const int smv = logTexts(w.messageEdit).size();
            w.exportSMVImages();
            EXPECT_EQ(logSince(smv).filter(QStringLiteral(">Exporting SMV files stopped: 2 of 6 frames written.")).size(),
                      1)
                << logSince(smv).join('\n').toStdString();
        } else {
            EXPECT_EQ(runLog.filter(QStringLiteral(">Image shift evaluation finished")).size(), 1)
                << runLog.join('\n').toStdString();
            ASSERT_EQ(w.shifts.shiftCorrections.size(), 6);
            for (int i = 0; i < 6; ++i) {
                EXPECT_NEAR(w.shifts.shiftCorrections[i].x(), truth.shifts[i].x(), 0.5) << i;
                EXPECT_NEAR(w.shifts.shiftCorrections[i].y(), truth.shifts[i].y(), 0.5) << i;
            }
            EXPECT_NEAR(w.shifts.beamCenterX, truth.spec.beamCentre.x(), 1.0);
            EXPECT_NEAR(w.shifts.beamCenterY, truth.spec.beamCentre.y(), 1.0);
            // and that centre is what the .sc holds
            double x = 0, y = 0;
            ASSERT_EQ(std::sscanf(readFile(sideFile(truth, "sc")).constData(), "%lf %lf", &x, &y), 2);
            EXPECT_NEAR(x, truth.spec.beamCentre.x(), 1.0);
            EXPECT_NEAR(y, truth.spec.beamCentre.y(), 1.0);

            // The peak search finds no peak on the frame that it does not
            // find on the sound one.
            w.runPeakHunting();
            ASSERT_EQ(w.peaks.peaksPerFrame.size(), 6);
            for (const Peak3D &p : w.peaks.peaksPerFrame.at(2)) {
                const bool known = std::any_of(goodPeaks.begin(), goodPeaks.end(), [&](const Peak3D &g) {
                    return std::hypot(g.x - p.x, g.y - p.y) < 1.5;
                });
                EXPECT_TRUE(known) << "a peak at (" << p.x << ", " << p.y << ") on the damaged frame";
            }
            EXPECT_GE(w.peaks.peaksPerFrame.at(2).size(), goodPeaks.size() - 1);
        }
        QFile::remove(path);
        writeAll(path, good);
        writeAll(sideFile(truth, "sc"), scBefore);
    }
}

// Pixels no camera records are counted over the whole frame, whichever
// command reads the frame first: the shift evaluation reads only the rows
// of its reference region, the peak search the whole frame.
TEST_F(DamagedInput, ImpossiblePixelsAreCountedOverTheWholeFrameWhicheverCommandReadsItFirst)
{
    const QString path = truth.framePaths.at(2);
    const QString name = QFileInfo(path).fileName();
    QByteArray bytes = readFile(path);
    ASSERT_EQ(bytes.size(), 1024 + 96 * 96 * 4);
    // 150 in the first two rows of the file (the frame's top or bottom
    // rows, outside a 64-pixel region on the beam) and 50 in its 31st row
    // (inside it, 17 rows from the beam)
    const float huge = 1e20f;
    for (int i = 0; i < 150; ++i)
        std::memcpy(bytes.data() + 1024 + 4 * i, &huge, 4);
    for (int i = 0; i < 50; ++i)
        std::memcpy(bytes.data() + 1024 + 4 * (30 * 96 + i), &huge, 4);
    writeAll(path, bytes);
    const QString line =
        QStringLiteral("%1: 200 pixels lie beyond \u00B11e+09, far outside any detector's range; they are set to 0.")
            .arg(name);

    struct Case
    {
        const char *first;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"the shift evaluation", [&] { runShiftEvaluation(); }},
        {"the peak search", [&] { w.runPeakHunting(); }},
        {"the frame view", [&] { w.switchToImgIndex(3); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        ASSERT_EQ(w.loadDataset(truth.projectPath), 1);
        const int start = logTexts(w.messageEdit).size();
        c.run();
        EXPECT_TRUE(hasLine(linesSince(start), line, QColor(Qt::red))) << logSince(start).join('\n').toStdString();
        // the other commands name the frame no more
        runShiftEvaluation();
        w.runPeakHunting();
        w.switchToImgIndex(3);
        EXPECT_EQ(logSince(start).filter(name).size(), 1) << logSince(start).join('\n').toStdString();
    }
}

// A line of the file list that is not a frame line (FILE, a name and three
// numbers) is skipped, as the project file's reading skips it, and named in
// one black line; the rest of the series opens. Red when no frame is left.
TEST_F(DamagedInput, FileListLinesThatAreNotFrameLinesAreSkippedAndNamed)
{
    ASSERT_EQ(w.loadDataset(truth.projectPath), 1);
    const QByteArray project = readFile(truth.projectPath);
    const QList<QByteArray> lines = project.split('\n');
    int third = -1;  // the line of the third frame, from 0
    for (int i = 0, frames = 0; i < lines.size(); ++i)
        if (lines[i].startsWith("FILE ") && ++frames == 3)
            third = i;
    ASSERT_GT(third, 0);
    const QByteArray frameLine = lines[third].trimmed();
    const QList<QByteArray> words = frameLine.simplified().split(' ');
    ASSERT_EQ(words.size(), 5);
    QStringList withoutThird = truth.framePaths;
    withoutThird.removeAt(2);

    struct Case
    {
        const char *what;
        QByteArray line;
        QString shown;  // the text the message gives, when not the line
    };
    const QByteArray longName(1 << 20, 'n');
    const std::vector<Case> cases = {
        {"missing tilt", "FILE " + words[1] + " " + words[2] + " " + words[3]},
        {"a name with blanks", "FILE my frame.mrc " + words[2] + " " + words[3] + " " + words[4]},
        {"a flipped byte in a number", "FILE " + words[1] + " " + words[2] + " 0.)5 " + words[4]},
        {"a flipped byte in the keyword", "FIME " + words[1] + " " + words[2] + " " + words[3] + " " + words[4]},
        {"no keyword", words[1] + " " + words[2] + " " + words[3] + " " + words[4]},
        {"a bare name", words[1]},
        {"a note that holds FILE", "PROFILE note"},
        {"a name of 1 MB", "FILE " + longName + " 0 0 0",
         QStringLiteral("FILE ") + QString(115, QLatin1Char('n')) + QStringLiteral("\u2026 (1023 characters)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QList<QByteArray> damaged = lines;
        damaged[third] = c.line;
        const QString path = dir.filePath(QStringLiteral("bad.vexa"));
        writeAll(path, damaged.join('\n'));
        const int start = logTexts(w.messageEdit).size();
        EXPECT_EQ(w.loadDataset(path), 1);
        const QList<LogLine> log = linesSince(start);
        const QString shown = c.shown.isEmpty() ? QString::fromLatin1(c.line) : c.shown;
        // right after the line of the open
        ASSERT_GE(log.size(), 2);
        EXPECT_TRUE(log[0].text.startsWith(QStringLiteral("Opened "))) << log[0].text.toStdString();
        EXPECT_EQ(log[1].text, QStringLiteral("1 line of the file list is not a frame line and was skipped: line %1 "
                                              "\"%2\". A frame line is FILE, the frame's file name and its stage, "
                                              "beam and overall tilt.")
                                   .arg(third + 1)
                                   .arg(shown));
        EXPECT_EQ(log[1].colour, QColor(Qt::black));
        EXPECT_EQ(w.series.frameFiles, withoutThird);
    }

    // Two skipped lines, and the Part's own case of two numbers.
    {
        QList<QByteArray> damaged = lines;
        damaged[third] = "FILE c.mrc -30 0";
        damaged.insert(third + 1, "PROFILE note");
        const QString path = dir.filePath(QStringLiteral("two.vexa"));
        writeAll(path, damaged.join('\n'));
        const int start = logTexts(w.messageEdit).size();
        EXPECT_EQ(w.loadDataset(path), 1);
        EXPECT_TRUE(hasLine(linesSince(start),
                            QStringLiteral("2 lines of the file list are not frame lines and were skipped: line %1 "
                                           "\"FILE c.mrc -30 0\", line %2 \"PROFILE note\". A frame line is FILE, "
                                           "the frame's file name and its stage, beam and overall tilt.")
                                .arg(third + 1)
                                .arg(third + 2),
                            Qt::black))
            << logSince(start).join('\n').toStdString();
        EXPECT_EQ(w.series.frameFiles, withoutThird);
    }

    // No frame line left: the same line in red, and a series of no frame.
    {
        QList<QByteArray> damaged;
        for (const QByteArray &line : lines)
            damaged << (line.startsWith("FILE ") ? "frame " + line.mid(5) : line);
        const QString path = dir.filePath(QStringLiteral("none.vexa"));
        writeAll(path, damaged.join('\n'));
        const int start = logTexts(w.messageEdit).size();
        EXPECT_EQ(w.loadDataset(path), 1);
        const QList<LogLine> log = linesSince(start);
        ASSERT_GE(log.size(), 2);
        EXPECT_TRUE(log[1].text.startsWith(QStringLiteral("6 lines of the file list are not frame lines and were "
                                                          "skipped: line ")))
            << log[1].text.toStdString();
        EXPECT_TRUE(log[1].text.contains(QStringLiteral(" and 1 more. A frame line is FILE")));
        EXPECT_TRUE(log[1].text.endsWith(QStringLiteral(" No frame line is left: the series has no frame.")));
        EXPECT_EQ(log[1].colour, QColor(Qt::red));
        EXPECT_TRUE(w.series.frameFiles.isEmpty());
    }

    // Tilts that do not change: the project opens, with a red line.
    QList<QByteArray> flat = lines;
    for (QByteArray &line : flat) {
        if (!line.startsWith("FILE "))
            continue;
        QList<QByteArray> f = line.simplified().split(' ');
        line = "FILE " + f[1] + " 12.5 0 12.5004";
    }
    const QString path = dir.filePath(QStringLiteral("flat.vexa"));
    writeAll(path, flat.join('\n'));
    const int start = logTexts(w.messageEdit).size();
    ASSERT_EQ(w.loadDataset(path), 1);
    const QList<LogLine> log = linesSince(start);
    EXPECT_TRUE(hasLine(log,
                        QStringLiteral("The overall tilts of all 6 frames are 12.5004\u00B0: no 3D step (peaks in "
                                       "reciprocal space, merging, the unit cell, indexing, refinement) can work with "
                                       "a series whose tilt does not change. Check the FILE lines of %1.")
                            .arg(path),
                        Qt::red))
        << logSince(start).join('\n').toStdString();
}

TEST_F(DamagedInput, DamagedSideFilesAreRefusedWithTheirLineAndChangeNothing)
{
    const QString pk = sideFile(truth, "pk"), sc = sideFile(truth, "sc"), uc = sideFile(truth, "uc");
    const QString hot = truth.directory + QStringLiteral("/hotpixels.txt");
    const QByteArray goodPk = readFile(pk), goodSc = readFile(sc), goodUc = readFile(uc);
    ASSERT_FALSE(goodPk.isEmpty());

    // Byte offsets of the text of line n (from 1) of a file.
    auto lineStart = [](const QByteArray &text, int n) {
        int at = 0;
        for (int i = 1; i < n; ++i)
            at = text.indexOf('\n', at) + 1;
        return at;
    };
    auto flipped = [&](const QByteArray &text, int line, int column, char to) {
        QByteArray b = text;
        b[lineStart(text, line) + column] = to;
        return b;
    };
    const QList<QByteArray> ucLines = goodUc.split('\n');
    ASSERT_TRUE(ucLines[1].startsWith("a* ")) << goodUc.constData();
    const int pkLines = goodPk.count('\n');
    ASSERT_GT(pkLines, 10);

    struct Case
    {
        const char *what;
        QString file;
        QByteArray bytes;
        QString line;  // the red line, when it is checked whole
    };
    const std::vector<Case> cases = {
        {".uc: a flipped byte in a* x", uc, flipped(goodUc, 2, ucLines[1].indexOf('.') + 1, ')'),
         QStringLiteral("%1 is not used: line 2 does not give the three components of a*: %2.")
             .arg(uc, QString::fromUtf8(flipped(goodUc, 2, ucLines[1].indexOf('.') + 1, ')').split('\n')[1]).trimmed())},
        {".uc: a flipped label", uc, flipped(goodUc, 3, 0, 'B'),
         QStringLiteral("%1 is not used: line 3 does not begin with \"b*\": %2.")
             .arg(uc, QString::fromUtf8(flipped(goodUc, 3, 0, 'B').split('\n')[2]).trimmed())},
        {".uc: cut after b*", uc, goodUc.left(lineStart(goodUc, 4)),
         uc + QStringLiteral(" is not used: line 3 ends the file before the c* line.")},
        {".uc: cut within c*", uc, goodUc.left(lineStart(goodUc, 4) + 16),
         QStringLiteral("%1 is not used: line 4 does not give the three components of c*: %2.")
             .arg(uc, QString::fromUtf8(goodUc.mid(lineStart(goodUc, 4), 16)).trimmed())},
        {".pk: a bad line", pk, flipped(goodPk, 5, 20, 'x'), QString()},
        {".pk: cut within a line", pk, goodPk.left(lineStart(goodPk, pkLines) + 30), QString()},
        {".sc: a flipped byte", sc, flipped(goodSc, 4, 10, ')'), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // the good files, opened
        writeAll(pk, goodPk);
        writeAll(sc, goodSc);
        writeAll(uc, goodUc);
        ASSERT_EQ(w.loadDataset(truth.projectPath), 1);
        const QList<QList<double>> peaksBefore = peakRecords(w.peaks.peaksPerFrame);
        ASSERT_FALSE(peaksBefore.isEmpty());
        const QList<QPointF> shiftsBefore = w.shifts.shiftCorrections;
        const double centreBefore = w.shifts.beamCenterX;
        const QList<Vec3D> cellBefore = w.cell.unitCellBasis;
        ASSERT_EQ(cellBefore.size(), 3);

        // the damaged one loaded through its own command: refused with its
        // line, and nothing of the window changes
        writeAll(c.file, c.bytes);
        const int start = logTexts(w.messageEdit).size();
        if (c.file == uc) {
            EXPECT_TRUE(w.loadUnitCellFile(uc).isEmpty());
        } else if (c.file == pk) {
            EXPECT_EQ(w.readPeakList(pk), 0);
        } else {
            EXPECT_EQ(w.loadShiftFile(sc), 0);
        }
        const QList<LogLine> log = linesSince(start);
        ASSERT_FALSE(log.isEmpty());
        const LogLine &refusal = log.last();
        EXPECT_EQ(refusal.colour, QColor(Qt::red));
        if (!c.line.isEmpty())
            EXPECT_EQ(refusal.text, c.line);
        EXPECT_TRUE(refusal.text.startsWith(c.file + QStringLiteral(" is not used: line ")))
            << refusal.text.toStdString();
        EXPECT_EQ(peakRecords(w.peaks.peaksPerFrame), peaksBefore);
        EXPECT_EQ(w.shifts.shiftCorrections, shiftsBefore);
        EXPECT_EQ(w.shifts.beamCenterX, centreBefore);
        EXPECT_EQ(w.cell.unitCellBasis, cellBefore);

        // on opening, the same file is refused the same way
        const int open = logTexts(w.messageEdit).size();
        ASSERT_EQ(w.loadDataset(truth.projectPath), 1);
        EXPECT_TRUE(logSince(open).contains(refusal.text)) << logSince(open).join('\n').toStdString();
    }

    // hotpixels.txt: the line that does not read is named and skipped, the
    // others kept.
    writeAll(pk, goodPk);
    writeAll(sc, goodSc);
    writeAll(uc, goodUc);
    writeAll(hot, "1 10 10\n2 2)0 20\n3 30 30\n");
    const int start = logTexts(w.messageEdit).size();
    ASSERT_EQ(w.loadDataset(truth.projectPath), 1);
    EXPECT_TRUE(hasLine(linesSince(start),
                        QStringLiteral("%1: line 2 is not a hot pixel position (a running number, x and y) and is "
                                       "skipped: 2 2)0 20")
                            .arg(hot),
                        Qt::red));
    EXPECT_EQ(w.series.hotPixels, (QList<QPoint>{{10, 10}, {30, 30}}));

    // .sc cut within a line: the short line is ignored, as any line that
    // gives fewer values, and named; the shifts before it are too few for
    // the series, which refuses the file in red.
    const QList<QPointF> shiftsBefore = w.shifts.shiftCorrections;
    const QByteArray cut = goodSc.left(lineStart(goodSc, 6) + 9);
    writeAll(sc, cut);
    const int shortStart = logTexts(w.messageEdit).size();
    EXPECT_EQ(w.loadShiftFile(sc), 0);
    const QList<LogLine> log = linesSince(shortStart);
    ASSERT_EQ(log.size(), 2) << logSince(shortStart).join('\n').toStdString();
    EXPECT_EQ(log[0].text, QStringLiteral("1 line of %1 is not a shift line (a running number and the shift's x and "
                                          "y) and was ignored: line 6 \"%2\".")
                               .arg(sc, QString::fromLatin1(cut.mid(lineStart(goodSc, 6)).trimmed())));
    EXPECT_EQ(log[0].colour, QColor(Qt::black));
    EXPECT_EQ(log[1].text, QStringLiteral("ED shift data is not used because the ED shift data is from 4 frames, "
                                          "while there are 6 frames in the current dataset."));
    EXPECT_EQ(log[1].colour, QColor(Qt::red));
    EXPECT_EQ(w.shifts.shiftCorrections, shiftsBefore);
}

// A peak list cut at a line's end reads as a shorter list: the opening
// says on which frame it ends when the frames after it have none.
TEST_F(DamagedInput, APeakListCutShortSaysOnWhichFrameItEnds)
{
    const QString pk = sideFile(truth, "pk");
    const QByteArray whole = readFile(pk);
    const QList<QByteArray> lines = whole.split('\n');
    // the lines up to the last peak of frame 2 (from 0)
    int kept = 0, peaksKept = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() >= 6 && fields[1].toInt() <= 2) {
            kept = i + 1;
            ++peaksKept;
        }
    }
    ASSERT_GT(peaksKept, 0);
    ASSERT_LT(peaksKept, whole.count('\n')) << "frames after frame 2 have peaks in the whole list";

    int start = logTexts(w.messageEdit).size();
    ASSERT_EQ(w.loadDataset(truth.projectPath), 1);
    EXPECT_TRUE(logSince(start).filter(QStringLiteral("The peak list ends")).isEmpty())
        << logSince(start).join('\n').toStdString();

    QList<QByteArray> cut = lines.mid(0, kept);
    writeAll(pk, cut.join('\n') + '\n');
    start = logTexts(w.messageEdit).size();
    ASSERT_EQ(w.loadDataset(truth.projectPath), 1);
    const QStringList log = logSince(start);
    const int loaded = log.indexOf(QStringLiteral("%1 peaks on 6 frames loaded from %2.").arg(peaksKept).arg(pk));
    ASSERT_GE(loaded, 0) << log.join('\n').toStdString();
    ASSERT_LT(loaded + 1, log.size());
    EXPECT_EQ(log[loaded + 1], QStringLiteral("The peak list ends on frame 3 of 6 (%1): the 3 frames after it have no "
                                              "peaks in it.")
                                   .arg(QFileInfo(truth.framePaths[2]).fileName()));
    EXPECT_EQ(linesSince(start)[loaded + 1].colour, QColor(Qt::black));
}

// Every reader of a file from outside, given a pipe, a device or a file
// far larger than its kind can be, refuses it by name in red without
// reading it, and what the window holds stays as it was. (A reader that
// waited in the FIFO is let go by its writer after a few seconds; one that
// read a device or the large file through would run out of memory or take
// long, and the test fails either way instead of hanging.)
TEST_F(DamagedInput, SideFilesThatAreNotFilesAreRefusedWithoutReadingThem)
{
    const QString sc = sideFile(truth, "sc"), uc = sideFile(truth, "uc"), pk = sideFile(truth, "pk");
    const QString hot = truth.directory + QStringLiteral("/hotpixels.txt");
    const QString mask = truth.directory + QStringLiteral("/damaged.msk");
    const QString project = truth.directory + QStringLiteral("/other.vexa");
    const QString hkl = truth.directory + QStringLiteral("/merged.hkl");
    const QString list = truth.directory + QStringLiteral("/reflections.txt");
    const QString frame = truth.directory + QStringLiteral("/other_001.mrc");
    const QByteArray goodSc = readFile(sc), goodUc = readFile(uc), goodPk = readFile(pk);
    ASSERT_FALSE(goodSc.isEmpty());

    enum Kind { Fifo, LinkToZero, LinkToRandom, Large };
    struct Case
    {
        const char *what;
        QString file;
        Kind kind;
        QString reason;
        qint64 size = 0;  // of a Large file
    };
    const QString notRegular = QStringLiteral("it is not a regular file (a pipe or a device)");
    // One byte more than the reader takes, and nothing in it (a sparse
    // file: no disk is used).
    const auto tooLarge = [](qint64 limit, const char *kind) {
        return QStringLiteral("it holds %1 bytes, more than the %2 MB any %3 can need")
            .arg(limit + 1)
            .arg(limit >> 20)
            .arg(QLatin1String(kind));
    };
    const qint64 side = TextLineFile::maxFileBytes;
    const std::vector<Case> cases = {
        {".sc: a FIFO", sc, Fifo, notRegular},
        {".uc: a link to /dev/zero", uc, LinkToZero, notRegular},
        {".uc: 32 MB and a byte", uc, Large, tooLarge(side, "side file"), side + 1},
        {"hotpixels.txt: a link to /dev/urandom", hot, LinkToRandom, notRegular},
        {"hotpixels.txt: a FIFO", hot, Fifo, notRegular},
        {"hotpixels.txt: 32 MB and a byte", hot, Large, tooLarge(side, "side file"), side + 1},
        {".sc: 40 MB", sc, Large,
         QStringLiteral("it holds %1 bytes, more than the 32 MB any side file can need").arg(40 << 20), 40 << 20},
        {".msk: a FIFO", mask, Fifo, notRegular},
        {".msk: a link to /dev/zero", mask, LinkToZero, notRegular},
        {".msk: 32 MB and a byte", mask, Large, tooLarge(side, "side file"), side + 1},
        {".pk: a FIFO", pk, Fifo, notRegular},
        {".pk: a link to /dev/zero", pk, LinkToZero, notRegular},
        {".pk: 512 MB and a byte", pk, Large, tooLarge(peakListMaxBytes, "peak list"), peakListMaxBytes + 1},
        {".vexa: a FIFO", project, Fifo, notRegular},
        {".vexa: a link to /dev/zero", project, LinkToZero, notRegular},
        {".vexa: 64 MB and a byte", project, Large, tooLarge(VexaFile::maxFileBytes, "project file"),
         VexaFile::maxFileBytes + 1},
        {".hkl: a FIFO", hkl, Fifo, notRegular},
        {".hkl: a link to /dev/zero", hkl, LinkToZero, notRegular},
        {".hkl: 512 MB and a byte", hkl, Large, tooLarge(hklFileMaxBytes, "HKL file"), hklFileMaxBytes + 1},
        {"reflection list: a FIFO", list, Fifo, notRegular},
        {"reflection list: a link to /dev/urandom", list, LinkToRandom, notRegular},
        {"reflection list: 512 MB and a byte", list, Large, tooLarge(reflectionListMaxBytes, "reflection list"),
         reflectionListMaxBytes + 1},
        // a frame opened as a series of its own (frames that are too long
        // are read as far as their headers declare: test_frameloading)
        {"frame: a FIFO", frame, Fifo, notRegular},
        {"frame: a link to /dev/zero", frame, LinkToZero, notRegular},
    };
    DialogScript script;
    script.install();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeAll(sc, goodSc);
        writeAll(uc, goodUc);
        writeAll(pk, goodPk);
        QFile::remove(hot);
        QFile::remove(mask);
        // the series as it is before the file is read
        ASSERT_EQ(w.loadDataset(truth.projectPath), 1);
        ASSERT_TRUE(w.cell.ready());
        const QStringList framesBefore = w.series.frameFiles;
        const QList<QList<double>> peaksBefore = peakRecords(w.peaks.peaksPerFrame);
        const double wavelengthBefore = w.constants.wavelength;
        const int mergedBefore = w.view3DMerged->pointCount();
        const int rawBefore = w.view3DRaw->pointCount();

        QFile::remove(c.file);
        std::unique_ptr<sidefiles_test::FifoAt> fifo;
        switch (c.kind) {
        case Fifo:
            fifo.reset(new sidefiles_test::FifoAt(c.file));
            ASSERT_TRUE(fifo->made());
            break;
        case LinkToZero:
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), c.file));
            break;
        case LinkToRandom:
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/urandom"), c.file));
            break;
        case Large:
            // the file's own kind of start, and then nothing
            writeAll(c.file, c.file == pk ? goodPk : goodSc);
            ASSERT_TRUE(QFile::resize(c.file, c.size));
            break;
        }

        const int start = logTexts(w.messageEdit).size();
        if (c.file == mask) {
            const int polygons = w.peaks.peakHuntingMask.getPolygons().size();
            EXPECT_FALSE(w.loadMaskIntoTable(mask));
            EXPECT_EQ(w.peaks.peakHuntingMask.getPolygons().size(), polygons);
        } else if (c.file == project || c.file == list || c.file == frame) {
            w.openFiles({c.file});
        } else if (c.file == hkl) {
            script.answers << DialogScript::file(hkl);
            EXPECT_FALSE(w.loadShelxFile());
        } else {
            ASSERT_EQ(w.loadDataset(truth.projectPath), 1);
        }
        const QStringList log = logSince(start);
        const QString refusal = QStringLiteral("%1 is not used: %2.").arg(c.file, c.reason);
        EXPECT_TRUE(hasLine(linesSince(start),
                            c.file == project ? QStringLiteral("Error reading vexa file: ") + refusal : refusal,
                            Qt::red))
            << log.join('\n').toStdString();
        if (c.file == sc) {
            EXPECT_TRUE(w.shifts.shiftCorrections.isEmpty());
            EXPECT_TRUE(log.contains(QStringLiteral("No shift data loaded."))) << log.join('\n').toStdString();
        } else if (c.file == uc) {
            EXPECT_TRUE(log.filter(QStringLiteral("Unit cell loaded from")).isEmpty()) << log.join('\n').toStdString();
        } else if (c.file == hot) {
            EXPECT_TRUE(w.series.hotPixels.isEmpty());
            EXPECT_TRUE(log.contains(QStringLiteral("No hot pixel positions were loaded.")))
                << log.join('\n').toStdString();
        } else if (c.file == pk) {
            EXPECT_TRUE(w.peaks.peaksPerFrame.isEmpty());
            EXPECT_TRUE(log.contains(QStringLiteral("No peaks loaded."))) << log.join('\n').toStdString();
            EXPECT_EQ(w.series.frameFiles, framesBefore);
        } else {
            // the open that failed, and the loads, leave the series and
            // the views as they were
            EXPECT_EQ(w.series.frameFiles, framesBefore);
            EXPECT_EQ(peakRecords(w.peaks.peaksPerFrame), peaksBefore);
            EXPECT_EQ(w.constants.wavelength, wavelengthBefore);
            EXPECT_EQ(w.view3DMerged->pointCount(), mergedBefore);
            EXPECT_EQ(w.view3DRaw->pointCount(), rawBefore);
            EXPECT_TRUE(log.filter(QStringLiteral("reflections loaded from")).isEmpty()) << log.join('\n').toStdString();
        }
        if (fifo)
            EXPECT_FALSE(fifo->released()) << "the window waited in the FIFO for a writer";
        fifo.reset();
        QFile::remove(c.file);
    }
    Dialogs::setAnswerer({});
}

TEST_F(DamagedInput, TheShiftFileRefusesACentreOffTheFrames)
{
    QByteArray sc = readFile(sideFile(truth, "sc"));
    const int end = sc.indexOf('\r');
    ASSERT_GT(end, 0);
    sc.replace(0, end, "  5353.68   26.52");
    writeAll(sideFile(truth, "sc"), sc);
    const int start = logTexts(w.messageEdit).size();
    ASSERT_EQ(w.loadDataset(truth.projectPath), 1);
    EXPECT_TRUE(hasLine(linesSince(start),
                        QStringLiteral("%1 is not used: line 1 gives the centre (5353.68, 26.52), which lies outside "
                                       "the frames of 96\u00D796 pixels.")
                            .arg(sideFile(truth, "sc")),
                        Qt::red))
        << logSince(start).join('\n').toStdString();
    EXPECT_TRUE(w.shifts.shiftCorrections.isEmpty());
}

TEST_F(DamagedInput, ARegionOffTheBeamPutsNoCentreIntoTheShiftFile)
{
    // The beam far from the frame's corner, where the region is put: a
    // flat region, whose fit fixes no centre.
    SyntheticSeriesSpec spec = damagedSeries();
    spec.width = spec.height = 256;
    spec.beamCentre = QPointF(200.25, 190.5);
    spec.baseName = QStringLiteral("corner");
    spec.noiseSigma = 0;
    spec.spotAmplitude = 0;
    spec.haloAmplitude = 0;
    QTemporaryDir other;
    SyntheticSeries series;
    QString error;
    ASSERT_TRUE(generateSeriesProject(spec, other.path(), series, TrueShifts, &error)) << error.toStdString();
    ASSERT_EQ(w.loadDataset(series.projectPath), 1);
    const QByteArray scBefore = readFile(sideFile(series, "sc"));
    const double x = w.shifts.beamCenterX, y = w.shifts.beamCenterY;
    w.selectionSizeActions.at(1)->trigger();
    const QList<QPointF> shiftsBefore = w.shifts.shiftCorrections;
    w.imageScene->selectionItem()->setPos(QPointF(32, 32));
    const int start = logTexts(w.messageEdit).size();
    w.runShiftButton->click();
    const QList<LogLine> log = linesSince(start);
    ASSERT_GE(log.size(), 2);
    EXPECT_TRUE(log[log.size() - 2].text.startsWith(QStringLiteral("The fit of the direct beam did not converge")))
        << log[log.size() - 2].text.toStdString();
    EXPECT_TRUE(log.last().text.endsWith(QStringLiteral(">Image shift evaluation finished without a usable direct "
                                                        "beam; the shift correction file was not updated.")));
    EXPECT_EQ(log.last().colour, QColor(Qt::red));
    EXPECT_EQ(readFile(sideFile(series, "sc")), scBefore);
    EXPECT_EQ(w.shifts.beamCenterX, x);
    EXPECT_EQ(w.shifts.beamCenterY, y);
    EXPECT_EQ(w.shifts.shiftCorrections, shiftsBefore);
    EXPECT_EQ(w.shiftTable->rowCount(), shiftsBefore.size());
}

// A save killed half-way leaves its temporary file, named as our saves
// alone name them; that goes when the project opens again. Names a user
// may give (as earlier versions named their temporaries, "x.pk.backup")
// are named in one line and stay.
TEST_F(DamagedInput, OnlyOurOwnStaleTemporariesGoWhenTheProjectOpens)
{
    const QString folder = truth.directory + QLatin1Char('/');
    const QString base = truth.spec.baseName;
    // The temporary a save of the peak list makes, as it makes it: seen
    // while the save is open (the writer removes it when it ends).
    QString oursName;
    {
        WholeFileWriter save(folder + base + ".pk");
        ASSERT_TRUE(save.open());
        ASSERT_TRUE(save.write(QByteArray("       1    0     0   10.0")));
        const QStringList names = QDir(truth.directory).entryList(QDir::Files | QDir::Hidden);
        for (const QString &name : names)
            if (name.startsWith(base + ".pk.") && name != base + ".pk")
                oursName = name;
        ASSERT_FALSE(oursName.isEmpty()) << names.join(' ').toStdString();
        EXPECT_TRUE(isOurSaveTemporary(oursName)) << oursName.toStdString();
        // what a kill leaves: the temporary's bytes under its name
        ASSERT_TRUE(QFile::copy(folder + oursName, folder + oursName + "-copy"));
    }
    ASSERT_FALSE(QFileInfo::exists(folder + oursName)) << "a save that ends removes its temporary";
    ASSERT_TRUE(QFile::rename(folder + oursName + "-copy", folder + oursName));
    // ... and one of a frame export, named by the library's writer
    const QString frameTemporary =
        QString::fromStdString(saveTemporaryName(QFileInfo(truth.framePaths[1]).completeBaseName().toStdString() + ".img"));

    const QStringList ours = {oursName, frameTemporary};
    const QStringList users = {base + ".pk.backup", base + ".sc.before", base + ".uc.OLD123", "notes.tmp1_2"};
    const QStringList othersKept = {"notes.txt", base + ".uc.OLD1234", "x.pk.backup"};
    const QString fresh = QString::fromStdString(saveTemporaryName("fresh.mrc"));  // a save running elsewhere
    const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
    for (const QString &name : ours + users + othersKept + QStringList{fresh}) {
        if (!QFileInfo::exists(folder + name))
            writeAll(folder + name, "partial");
        QFile f(folder + name);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        if (name != fresh)
            ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    const int start = logTexts(w.messageEdit).size();
    ASSERT_EQ(w.loadDataset(truth.projectPath), 1);
    QStringList removed = ours;
    removed.sort();
    EXPECT_TRUE(hasLine(linesSince(start),
                        QStringLiteral("2 temporary files of interrupted saves were removed beside the project: %1")
                            .arg(removed.join(QStringLiteral(", "))),
                        Qt::black))
        << logSince(start).join('\n').toStdString();
    // the names that may be the user's: said in one line, and left
    QStringList left = users;
    left.sort();
    EXPECT_TRUE(hasLine(linesSince(start),
                        QStringLiteral("4 files beside the project have names that interrupted saves of earlier "
                                       "versions left, but that a user may give too: they were left as they are: %1")
                            .arg(left.join(QStringLiteral(", "))),
                        Qt::black))
        << logSince(start).join('\n').toStdString();
    for (const QString &name : ours)
        EXPECT_FALSE(QFileInfo::exists(folder + name)) << name.toStdString();
    for (const QString &name : users + othersKept + QStringList{fresh})
        EXPECT_TRUE(QFileInfo::exists(folder + name)) << name.toStdString();

    // The same folder opened again: nothing of ours is left to remove.
    const int again = logTexts(w.messageEdit).size();
    ASSERT_EQ(w.loadDataset(truth.projectPath), 1);
    EXPECT_TRUE(logSince(again).filter(QStringLiteral("were removed")).isEmpty()) << logSince(again).join('\n').toStdString();
}

// An export into a folder sweeps that folder of our stale temporaries
// first (once): the temporaries of a killed export of frames, a movie or a
// volume go, and the user's files there stay.
TEST_F(DamagedInput, AnExportSweepsItsFolderOfOurStaleTemporaries)
{
    ASSERT_EQ(w.loadDataset(truth.projectPath), 1);
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString stale = QString::fromStdString(saveTemporaryName("damaged_0001.img"));
    const QStringList kept = {"damaged.pk.backup", "frame.img.tmp12_3", "mine.txt"};
    const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
    for (const QString &name : kept + QStringList{stale}) {
        writeAll(out.path() + '/' + name, "partial");
        QFile f(out.path() + '/' + name);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    const int start = logTexts(w.messageEdit).size();
    w.exportSummedFrames(out.path());
    ASSERT_FALSE(QDir(out.path()).entryList({QStringLiteral("*.mrc")}, QDir::Files).isEmpty())
        << logSince(start).join('\n').toStdString();
    EXPECT_TRUE(hasLine(linesSince(start),
                        QStringLiteral("1 temporary file of an interrupted save was removed from %1: %2")
                            .arg(QDir::toNativeSeparators(QDir::cleanPath(out.path())), stale),
                        Qt::black))
        << logSince(start).join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(out.path() + '/' + stale));
    for (const QString &name : kept)
        EXPECT_TRUE(QFileInfo::exists(out.path() + '/' + name)) << name.toStdString();
    EXPECT_TRUE(logSince(start).filter(QStringLiteral("may give too")).isEmpty())
        << "no line on the names that may be the user's outside the project";
    // a second export there lists the folder no more
    QFile::remove(out.path() + '/' + kept.first());
    writeAll(out.path() + '/' + stale, "partial");
    QFile f(out.path() + '/' + stale);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    f.close();
    w.exportSummedFrames(out.path());
    EXPECT_TRUE(QFileInfo::exists(out.path() + '/' + stale));
}

// The first frame is read for its size when the shift file is checked, and
// shown right after: the frame view shows what the file holds then, with
// what its reading noted logged once, also when the file changed between.
TEST_F(DamagedInput, TheFirstFrameShownIsTheFileAsItIsWhenShown)
{
    const QString path = truth.framePaths.at(0);
    const QByteArray good = readFile(path);
    QByteArray spoiled = good;
    const int spoilt = setEveryHundredth(spoiled, std::numeric_limits<float>::quiet_NaN());
    writeAll(path, spoiled);
    const QString notFinite = QStringLiteral("%1: %2 pixels are not finite numbers; they are set to 0.")
                                  .arg(QFileInfo(path).fileName())
                                  .arg(spoilt);
    const auto shownPixels = [&] {
        EXPECT_FALSE(w.series.frameImages.empty());
        const CImgObj<float> &shown = *w.series.frameImages.front();
        return std::vector<float>(shown.data(), shown.data() + shown.count());
    };
    const auto filePixels = [&] {
        std::vector<CImgObj<float> *> images;
        EXPECT_EQ(readFrameFile(path, {}, {}, images), FrameLoadStatus::Loaded);
        std::vector<float> pixels(images.front()->data(), images.front()->data() + images.front()->count());
        for (CImgObj<float> *image : images)
            delete image;
        return pixels;
    };

    int start = logTexts(w.messageEdit).size();
    ASSERT_EQ(w.loadDataset(truth.projectPath), 1);
    EXPECT_EQ(logSince(start).count(notFinite), 1) << logSince(start).join('\n').toStdString();
    EXPECT_EQ(w.shifts.shiftCorrections.size(), truth.spec.frameCount);
    EXPECT_EQ(shownPixels(), filePixels());

    // Rewritten (sound, each pixel doubled) once the shift file is read.
    QByteArray doubled = good;
    for (int i = 1024; i + 4 <= doubled.size(); i += 4) {
        float v;
        std::memcpy(&v, doubled.constData() + i, 4);
        v *= 2;
        std::memcpy(doubled.data() + i, &v, 4);
    }
    bool rewritten = false;
    const QMetaObject::Connection hook = QObject::connect(w.messageEdit, &QTextEdit::textChanged, [&] {
        if (rewritten || !logTexts(w.messageEdit).last().startsWith(QStringLiteral("Shift correction data loaded")))
            return;
        rewritten = true;
        writeAll(path, doubled);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    });
    start = logTexts(w.messageEdit).size();
    ASSERT_EQ(w.loadDataset(truth.projectPath), 1);
    QObject::disconnect(hook);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(logSince(start).count(notFinite), 0) << logSince(start).join('\n').toStdString();
    EXPECT_EQ(shownPixels(), filePixels());
}
