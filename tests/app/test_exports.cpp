// The frame exports of the "&File" menu and the "Unit Cell Refinement" page
// on a generated series whose frames are named with two dots
// (scan.b_000.mrc, ...), each file read back by an independent reader: the
// SMV frames by fabio, the MRC frames and the volume by mrcfile.
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "frames/frameexports.h"
#include "frames/reciprocalvolume.h"
#include "image/imageops.h"
#include "image/mrcfile.h"
#include "image/smvfile.h"
#include "lib/image/formats_testutil.h"
#include "support/gui/dialogscript.h"
#include "support/gui/generatedsession.h"
#include "support/gui/logreader.h"
#include "support/seriesproject.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImage>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

using formats_test::PythonRun;
using formats_test::runPython;

namespace {

// The tests below repeat these numbers as literals: 160 pixels in the scaled size and the sums,
// eight frames in the stop messages, two sweeps of four in the summed groups. A change here has to
// be carried into them.
SyntheticSeriesSpec exportSeries()
{
    SyntheticSeriesSpec spec;
    spec.width = spec.height = 160;
    spec.pixelSize = 0.0025;
    spec.beamCentre = QPointF(80.25, 78.5);
    spec.frameCount = 8;
    spec.sweepLength = 4;
    spec.tiltStart = -10.0;
    spec.tiltStep = 0.5;
    // The volume test expects the direct beam to hold the maximum of the whole grid, which a hot
    // pixel could outshine.
    spec.hotPixelCount = 0;
    spec.driftPerFrameX = 0.7;  // shifts of a few pixels
    spec.driftPerFrameY = -0.45;
    spec.baseName = QStringLiteral("scan.b");
    return spec;
}

// Takes ownership of the image the reader allocates. If the read gives none, the expectation fails
// but a default image is returned, so the callers can dereference the result without a null check.
std::unique_ptr<CImgObj<float>> readFrame(const SyntheticSeries &s, int i)
{
    std::vector<CImgObj<float> *> images;
    readMrc(s.framePaths.at(i).toStdWString(), images);
    // An EXPECT, since the ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    EXPECT_EQ(images.size(), 1u);
    return std::unique_ptr<CImgObj<float>>(images.empty() ? new CImgObj<float> : images.front());
}

// The frame as the summed export moves it: read, shifted circularly by its
// correction negated and truncated.
std::unique_ptr<CImgObj<float>> shiftedFrame(const SyntheticSeries &s, int i)
{
    std::unique_ptr<CImgObj<float>> frame = readFrame(s, i);
    const QPointF shift = s.shifts.at(i);
    // A correction of 2.8 becomes -2.8 and is cut to a move of -2, where the rounding of the SMV
    // export gives -3. The shift is circular, so pixels leaving one edge come in at the opposite
    // one and none become 0.
    circularShift(frame->data(), frame->width(), frame->height(), int(std::trunc(-shift.x())),
                  int(std::trunc(-shift.y())));
    return frame;
}

// The frame as the SMV export moves it: read, shifted by its correction
// negated and rounded to the nearest pixel, the uncovered pixels 0.
std::unique_ptr<CImgObj<float>> smvShiftedFrame(const SyntheticSeries &s, int i)
{
    std::unique_ptr<CImgObj<float>> frame = readFrame(s, i);
    const QPointF shift = s.shifts.at(i);
    // lround takes halves away from zero: a correction of 2.5 moves the frame by -3.
    const int dx = int(std::lround(-shift.x())), dy = int(std::lround(-shift.y()));
    const int w = frame->width(), h = frame->height();
    // The frame is rewritten in place, so the values are read from a copy; otherwise a move to the
    // right or down would read pixels already overwritten.
    const std::vector<float> source(frame->data(), frame->data() + frame->count());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each target pixel fetches its source. With dx = -3, pixel 10 takes the value of
            // pixel 13, while pixels 157 to 159 of a 160-pixel row would need 160 to 162 and
            // become 0.
            const int sx = x - dx, sy = y - dy;
            frame->data()[y * w + x] = sx >= 0 && sx < w && sy >= 0 && sy < h ? source[size_t(sy * w + sx)] : 0.0f;
        }
    return frame;
}

// Opens the generated series with its true shifts before each test and notes how long the log is
// by then, so that newLog() and newLines() give what the test itself caused.
class ExportSession : public GeneratedSeriesSession
{
protected:
    void SetUp() override
    {
        // A fatal failure inside openGenerated() ends that call alone; the wrapper ends the set-up
        // too, before a half-opened series is used.
        ASSERT_NO_FATAL_FAILURE(openGenerated(exportSeries(), TrueShifts));
        // The SMV, volume and summed exports need a correction for each frame and refuse to run
        // without, as the refusal tests show.
        ASSERT_EQ(w.shifts.shiftCorrections.size(), truth.spec.frameCount);
        logStart = logTexts(w.messageEdit).size();
    }
    // Dialog answers set up by a test must not reach the next one, whose questions would then be
    // answered by a script that no longer exists.
    void TearDown() override { Dialogs::setAnswerer({}); }

    QStringList newLog() const { return logTexts(w.messageEdit).mid(logStart); }
    QList<LogLine> newLines() const { return logLines(w.messageEdit).mid(logStart); }

    // Number of log entries once the series is open; valid as an offset as long as the log is
    // appended to and not cleared.
    int logStart = 0;
};

} // namespace

// Exports all eight frames but has fabio read three: the first, the last of the first sweep and
// the last of the series. The script returns shapes and headers as JSON on its output and leaves
// the pixels in a .u16 file beside each image, which is then compared with smvShiftedFrame().
TEST_F(ExportSession, SmvFramesCarryTheShiftedPixelsAndTheHeaderFabioReads)
{
    if (formats_test::pythonModuleMissing("fabio"))
        GTEST_SKIP() << "python3-fabio is not installed";
    w.exportSmvAction->trigger();
    const QStringList log = newLog();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.first().endsWith(QStringLiteral(">Exporting SMV files..."))) << log.first().toStdString();
    EXPECT_TRUE(log.last().endsWith(QStringLiteral(">Exporting SMV files finished."))) << log.last().toStdString();

    // every frame keeps its own file: scan.b_000.img, scan.b_001.img, ...
    QStringList paths;
    // completeBaseName() drops the last suffix alone: scan.b_000.mrc gives scan.b_000. baseName()
    // would stop at the first dot and give "scan" for all eight frames, one path for all of them.
    for (const QString &frame : truth.framePaths)
        paths << w.series.dataDir + QLatin1Char('/') + QFileInfo(frame).completeBaseName() + QStringLiteral(".img");
    for (const QString &p : paths)
        ASSERT_TRUE(QFileInfo::exists(p)) << p.toStdString();

    // The pixels are written as little-endian 16-bit values whatever the machine's own order,
    // since the comparison below puts the bytes together low byte first.
    const char *script = R"(
import sys, json, fabio, numpy as np
out = []
for path in sys.argv[1:]:
    img = fabio.open(path)
    d = np.asarray(img.data)
    d.astype('<u2').tofile(path + '.u16')
    out.append({'shape': list(d.shape), 'header': {k: str(v) for k, v in img.header.items()}})
print(json.dumps(out))
)";
    const QStringList checked{paths[0], paths[3], paths[7]};
    const PythonRun run = runPython(QString::fromLatin1(script), checked);
    EXPECT_PYTHON_OK(run);
    const QJsonArray read = QJsonDocument::fromJson(run.out).array();
    ASSERT_EQ(read.size(), 3);
    // The distance in millimetres at which a detector pixel of 0.055 mm covers the series'
    // reciprocal pixel size: 0.055 / 0.0025 = 22, divided by the wavelength.
    const double distance = 0.055 / truth.spec.pixelSize / truth.spec.wavelength;
    // Must name the same frames in the same order as the paths in checked, since read[k] and
    // checked[k] are matched with frames[k].
    const int frames[] = {0, 3, 7};
    for (int k = 0; k < 3; ++k) {
        const int i = frames[k];
        SCOPED_TRACE(i);
        const QJsonObject info = read[k].toObject();
        EXPECT_EQ(info["shape"].toArray(), (QJsonArray{truth.spec.height, truth.spec.width}));
        const QJsonObject header = info["header"].toObject();
        const double tilt = truth.overallTilts.at(i);
        // A frame's range reaches to the tilt of the next frame, even from frame 3 into the second
        // sweep. Frame 7 has no next one and takes the step from frame 6.
        const double range = i < 7 ? truth.overallTilts.at(i + 1) - tilt : tilt - truth.overallTilts.at(i - 1);
        // The window's beam centre has its axes the other way round, so the header's X comes from
        // beamCenterY. The BEAM_CENTER pair adds half a pixel, the DENZO pair does not: a centre
        // of 80 gives 80.5 * 0.055 = 4.43 in the first and 4.40 in the second.
        const QList<QPair<QString, QString>> values{
            // millimetres from the corner of the first pixel, X along the rows
            {"BEAM_CENTER_X", QString::number((w.shifts.beamCenterY + 0.5) * 0.055, 'f', 2)},
            {"BEAM_CENTER_Y", QString::number((w.shifts.beamCenterX + 0.5) * 0.055, 'f', 2)},
            {"DENZO_X_BEAM", QString::number(w.shifts.beamCenterY * 0.055, 'f', 2)},
            {"DENZO_Y_BEAM", QString::number(w.shifts.beamCenterX * 0.055, 'f', 2)},
            {"DISTANCE", QString::number(distance, 'f', 2)},
            {"WAVELENGTH", QString::number(truth.spec.wavelength, 'f', 6)},
            {"PIXEL_SIZE", QStringLiteral("0.055000")},
            {"PHI", QString::number(tilt, 'f', 2)},
            {"OSC_START", QString::number(tilt, 'f', 2)},
            {"OSC_RANGE", QString::number(range, 'f', 2)},
            {"SIZE1", QString::number(truth.spec.width)},
            {"SIZE2", QString::number(truth.spec.height)},
        };
        // Compared as text, so the number of decimals counts too: 4.4 in place of 4.40 is a
        // failure.
        for (const auto &v : values)
            EXPECT_EQ(header[v.first].toString().toStdString(), v.second.toStdString()) << v.first.toStdString();

        const std::vector<unsigned char> bytes = formats_test::readFile((checked[k] + ".u16").toStdString());
        const std::unique_ptr<CImgObj<float>> expected = smvShiftedFrame(truth, i);
        // Two bytes for each pixel; the loop below indexes the bytes without a check of its own.
        ASSERT_EQ(bytes.size(), std::size_t(2 * expected->count()));
        int wrong = 0;
        for (int p = 0; p < expected->count(); ++p) {
            const unsigned short got = static_cast<unsigned short>(bytes[2 * p] | (bytes[2 * p + 1] << 8));
            // The differing pixels are counted and reported once, where an expectation per pixel
            // could print 25600 failures for one misplaced frame.
            wrong += got != smvPixelValue(expected->data()[p]);
        }
        EXPECT_EQ(wrong, 0);
    }
}

// One missing correction is enough for a refusal: the test leaves seven for eight frames. The
// script has no answers and records what is asked, which shows that the volume export checks the
// shifts before it opens a dialog.
TEST_F(ExportSession, SmvAndVolumeAreRefusedWithoutShiftsBeforeAnythingIsRead)
{
    w.shifts.shiftCorrections.removeLast();
    DialogScript script;
    script.install();
    w.exportSmvAction->trigger();
    w.exportReciprocalVolumeAction->trigger();
    EXPECT_TRUE(script.asked.isEmpty());  // refused before the volume's questions
    const QList<LogLine> lines = newLines();
    // One line from each of the two exports and nothing else, so neither announced a start before
    // it refused.
    ASSERT_EQ(lines.size(), 2);
    for (const LogLine &line : lines) {
        EXPECT_EQ(line.text, QStringLiteral("No shift correction data. Run shift evaluation first."));
        EXPECT_EQ(line.colour, QColor(Qt::red));
    }
    // Looks for any SMV file at all, since a refusal after the first frames would have left some.
    EXPECT_TRUE(QDir(w.series.dataDir).entryList({QStringLiteral("*.img")}).isEmpty());
}

TEST_F(ExportSession, ScaledFramesHaveTheScaledSizeAndAreValidMrc)
{
    if (formats_test::pythonModuleMissing("mrcfile"))
        GTEST_SKIP() << "python3-mrcfile is not installed";
    DialogScript script;
    // Differs from the 0.5 the dialog proposes, which would give 80 pixels: a size of 52 shows
    // that the answer was used.
    script.answers << DialogScript::number(0.33);
    script.install();
    w.exportScaledFramesAction->trigger();
    ASSERT_EQ(script.asked.size(), 1);
    EXPECT_EQ(script.asked[0].kind, Dialogs::Request::Double);
    EXPECT_EQ(script.asked[0].title, QStringLiteral("Frame Scaling"));
    EXPECT_EQ(script.asked[0].text, QStringLiteral("Scale:"));
    EXPECT_EQ(script.asked[0].value, 0.5);
    EXPECT_EQ(script.asked[0].minimum, 0.05);
    EXPECT_EQ(script.asked[0].maximum, 20.0);
    // This export leaves the log untouched when it succeeds, unlike the SMV and volume exports,
    // which report their end.
    EXPECT_TRUE(newLog().isEmpty()) << newLog().join('\n').toStdString();

    // The scaled frames go beside their sources, not into a chosen folder: scan.b_000.mrc gives
    // scan.b_000_s.mrc.
    QStringList outputs;
    for (const QString &frame : truth.framePaths) {
        const QFileInfo info(frame);
        outputs << info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("_s.mrc");
    }
    // The validator's messages go to stderr, so that the output holds nothing but the JSON parsed
    // below. A file it rejects ends the script with an assertion, and the run is then not OK.
    const char *check = R"(
import sys, json, mrcfile
out = []
for path in sys.argv[1:]:
    assert mrcfile.validate(path, print_file=sys.stderr), path
    with mrcfile.open(path, permissive=False) as m:
        out.append({'mode': int(m.header.mode), 'shape': list(m.data.shape), 'first': float(m.data.flat[0])})
print(json.dumps(out))
)";
    const PythonRun run = runPython(QString::fromLatin1(check), outputs);
    EXPECT_PYTHON_OK(run);
    const QJsonArray read = QJsonDocument::fromJson(run.out).array();
    ASSERT_EQ(read.size(), outputs.size());
    // 160 * 0.33 = 52.8, truncated
    for (int i = 0; i < read.size(); ++i) {
        const QJsonObject f = read[i].toObject();
        EXPECT_EQ(f["mode"].toInt(), 2);
        EXPECT_EQ(f["shape"].toArray(), (QJsonArray{52, 52}));
    }
    // the values are the resampled frame (the file's first row is the frame's last)
    std::vector<CImgObj<float> *> images;
    readMrc(truth.framePaths[5].toStdWString(), images);
    ASSERT_EQ(images.size(), 1u);
    std::unique_ptr<CImgObj<float>> frame(images.front());
    std::vector<float> scaled(52 * 52);
    resampleBSpline(scaled.data(), 52, 52, frame->data(), frame->width(), frame->height());
    // The first value in the file is the first pixel of the frame's last row, so it is found at 51
    // * 52 = 2652 of the resampled frame. The comparison allows a few units in the last place of a
    // float.
    EXPECT_FLOAT_EQ(float(read[5].toObject()["first"].toDouble()), scaled[51 * 52]);
}

// Presses the button, answers its folder question, then follows the result twice: in the log,
// which lists the groups, their tilts and the moves in that order, and in the two files, which are
// compared with sums made here from shiftedFrame().
TEST_F(ExportSession, SummedFramesFromTheRefinementPageButton)
{
    if (formats_test::pythonModuleMissing("mrcfile"))
        GTEST_SKIP() << "python3-mrcfile is not installed";
    // A new group starts at each true entry, so frames 1 to 4 and 5 to 8 are summed into 001.mrc
    // and 002.mrc.
    ASSERT_EQ(w.series.tiltSegmentStarts, (QList<bool>{true, false, false, false, true, false, false, false}));
    QTemporaryDir out;
    DialogScript script;
    script.answers << DialogScript::file(out.path());
    script.install();
    // A disabled button ignores the click, and the failure would then show up as a missing
    // question.
    ASSERT_TRUE(w.runRefinementFromHklButton->isEnabled());
    QTest::mouseClick(w.runRefinementFromHklButton, Qt::LeftButton);
    ASSERT_EQ(script.asked.size(), 1);
    EXPECT_EQ(script.asked[0].kind, Dialogs::Request::ExistingDirectory);
    EXPECT_EQ(script.asked[0].title, QStringLiteral("Export summed data..."));
    EXPECT_EQ(script.asked[0].text, w.series.workingDir);

    const QStringList log = newLog();
    ASSERT_GE(log.size(), 5);
    EXPECT_EQ(log[0], QStringLiteral("#  1:    1    2    3    4"));
    EXPECT_EQ(log[1], QStringLiteral("#  2:    5    6    7    8"));
    // The line of a group ends with the middle of its tilts and half their span. Tilts of -10 and
    // -8.5 give -9.250 and 0.750, right-aligned in eight columns.
    const double t0 = truth.overallTilts[0], t3 = truth.overallTilts[3];
    EXPECT_EQ(log[2], QStringLiteral("#001:    1    2    3    4: %1 %2")
                          .arg((t0 + t3) / 2, 8, 'f', 3)
                          .arg(std::fabs(t3 - t0) / 2, 8, 'f', 3));
    // the shift text comes last, one line per frame
    const QString all = log.join(QLatin1Char('\n'));
    // Comparing with the position of "#002:" places the shift text after the line of the last
    // group, not merely after the first.
    const int shiftText = all.indexOf(QStringLiteral("Shift #001:"));
    EXPECT_GT(shiftText, all.indexOf(QStringLiteral("#002:")));
    // The log counts frames from 1, so frame 7 is index 6. The move has to differ from zero, or
    // the line would look the same with the shifts ignored.
    const QPoint move7(int(std::trunc(-truth.shifts[6].x())), int(std::trunc(-truth.shifts[6].y())));
    ASSERT_NE(move7, QPoint());
    EXPECT_TRUE(all.mid(shiftText).contains(
        QStringLiteral("Shift #007: %1 %2\nShift #008:").arg(move7.x(), 3).arg(move7.y(), 3)))
        << all.mid(shiftText).toStdString();
    // The export must not leave the frames it read loaded in the series.
    EXPECT_TRUE(w.series.frameImages.empty());

    // sums of the shifted frames of each group, divided by 20
    const PythonRun run = runPython(QStringLiteral(R"(
import sys, mrcfile, numpy as np
for path in sys.argv[1:]:
    assert mrcfile.validate(path, print_file=sys.stderr), path
    with mrcfile.open(path, permissive=False) as m:
        assert int(m.header.mode) == 6, m.header.mode
        np.flipud(np.asarray(m.data)).astype('<u2').tofile(path + '.u16')
)"),
                                    {out.filePath("001.mrc"), out.filePath("002.mrc")});
    EXPECT_PYTHON_OK(run);
    // Group g holds the frames 4g to 4g + 3, and its file is named by g + 1 padded to three
    // digits.
    for (int g = 0; g < 2; ++g) {
        std::vector<double> sum(std::size_t(160 * 160), 0.0);
        for (int k = 4 * g; k < 4 * g + 4; ++k) {
            const std::unique_ptr<CImgObj<float>> frame = shiftedFrame(truth, k);
            for (int p = 0; p < frame->count(); ++p)
                sum[std::size_t(p)] += frame->data()[p];
        }
        const std::vector<unsigned char> bytes =
            formats_test::readFile(out.filePath(QStringLiteral("%1.mrc.u16").arg(g + 1, 3, 10, QLatin1Char('0'))).toStdString());
        ASSERT_EQ(bytes.size(), sum.size() * 2);
        int wrong = 0;
        for (std::size_t p = 0; p < sum.size(); ++p) {
            const int got = bytes[2 * p] | (bytes[2 * p + 1] << 8);
            const double q = float(sum[p]) / 20.0;
            // The quotient is truncated and held to the unsigned 16-bit range: a sum of 1230 gives
            // 61.5 and is stored as 61, a negative sum is stored as 0.
            const int expected = q <= 0 ? 0 : q > 65535 ? 65535 : int(q);
            // A sum next to a multiple of 20 can fall on either side of the truncation: 1240 gives
            // 62, 1239.9999 gives 61.
            wrong += std::abs(got - expected) > 1;  // float sums in another order
        }
        EXPECT_EQ(wrong, 0) << "group " << g + 1;
    }
}

// Follows the scale of the sums with numbers that can be checked by hand: three flat frames of 100
// add up to 300, and 300 / 20 = 15.
TEST(SummedExport, ThreeFramesOfOneHundredGiveFifteenAndOutOfRangeIsCountedOnce)
{
    if (formats_test::pythonModuleMissing("mrcfile"))
        GTEST_SKIP() << "python3-mrcfile is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        CImgObj<float> frame;
        ASSERT_TRUE(frame.resize(12, 10));
        for (int p = 0; p < frame.count(); ++p)
            frame.data()[p] = 100.0f;
        if (i == 2)
            frame.data()[7] = 3.0e6f;  // the sum of this pixel leaves the 16-bit range
        paths << dir.filePath(QStringLiteral("flat.%1.mrc").arg(i));
        ASSERT_TRUE(writeMrc(std::vector<CImgObj<float> *>{&frame}, paths.last().toStdWString()));
    }
    MainWindow w;
    w.openFiles(paths);
    // Without a project the three frames form one segment, hence one group and the single file
    // 001.mrc.
    ASSERT_EQ(w.series.tiltSegmentStarts, (QList<bool>{true, false, false}));
    const int start = logTexts(w.messageEdit).size();
    w.exportSummedFrames(dir.path());  // no shift corrections yet
    EXPECT_EQ(logTexts(w.messageEdit).mid(start),
              QStringList{QStringLiteral("No shift correction data. Run shift evaluation first.")});
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("001.mrc"))));

    // Zero corrections count as shift data: the export needs an entry for each frame, whatever its
    // value. They also leave the bright pixel at index 7 in the sum.
    w.shifts.shiftCorrections = {QPointF(), QPointF(), QPointF()};
    // Taken again after the refusal, so that its line is not among those looked at next.
    const int before = logTexts(w.messageEdit).size();
    w.exportSummedFrames(dir.path());
    const QStringList log = logTexts(w.messageEdit).mid(before);
    // The filtered list is compared as a whole, so a second warning for the same pixel or group
    // fails the test.
    EXPECT_EQ(log.filter(QStringLiteral("Data out of range")),
              QStringList{QStringLiteral("Data out of range (150010): 1 pixels of group 1 stored as 65535.")});
    const PythonRun run = runPython(QStringLiteral(R"(
import sys, mrcfile, numpy as np
with mrcfile.open(sys.argv[1], permissive=False) as m:
    d = np.flipud(np.asarray(m.data)).astype('int64').ravel()
    print(int(m.header.mode), d.shape[0], int(d[7]), sorted(set(d.tolist())))
)"),
                                    {dir.filePath(QStringLiteral("001.mrc"))});
    EXPECT_PYTHON_OK(run);
    // Mode 6 is unsigned 16-bit and 12 * 10 = 120 values were stored. The list of distinct values
    // shows that every pixel but the clipped one holds 15.
    EXPECT_EQ(run.out.trimmed(), QByteArray("6 120 65535 [15, 65535]"));
}

// Builds a raw volume and looks in it for what the generator put in: the direct beam at the middle
// and a few strong spots at the voxels of their lattice points, given to the script as index
// triples.
TEST_F(ExportSession, TheVolumeHoldsTheDirectBeamAtItsCentreAndTheLatticeAtItsPoints)
{
    if (formats_test::pythonModuleMissing("mrcfile"))
        GTEST_SKIP() << "python3-mrcfile is not installed";
    const int n = 120;
    DialogScript script;
    // Answers are listed in the order of the questions: the dimension first, then the data type.
    script.answers << DialogScript::number(n) << DialogScript::item(QStringLiteral("Raw"));
    script.install();
    w.exportReciprocalVolumeAction->trigger();
    ASSERT_EQ(script.asked.size(), 2);
    EXPECT_EQ(script.asked[0].kind, Dialogs::Request::Integer);
    EXPECT_EQ(script.asked[0].title, QStringLiteral("Volume Dimensions"));
    EXPECT_EQ(script.asked[0].text, QStringLiteral("Dimension (pixels):"));
    EXPECT_EQ(script.asked[0].value, 500);
    EXPECT_EQ(script.asked[0].minimum, 10);
    EXPECT_EQ(script.asked[0].maximum, 2000);
    EXPECT_EQ(script.asked[1].kind, Dialogs::Request::Item);
    EXPECT_EQ(script.asked[1].title, QStringLiteral("Data Type Selection"));
    EXPECT_EQ(script.asked[1].items, (QStringList{"Raw", "Scaled"}));
    // The volume takes the series' name without a frame number, so scan.b_000.mrc and its fellows
    // give scan.b.mrc.
    const QString path = w.series.dataDir + QStringLiteral("/scan.b.mrc");
    const QStringList log = newLog();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().endsWith(QStringLiteral(">Reciprocal space volume saved to file: ") + path))
        << log.join('\n').toStdString();

    // The strongest spots whose lattice points lie inside the grid: each
    // lattice point g falls into voxel floor(g / pixel size) + n/2.
    QList<SyntheticSpot> spots;
    for (const auto &frame : truth.spotsPerFrame)
        for (const SyntheticSpot &s : frame) {
            const Vec3D &g = s.latticePoint;
            // 0.9 * 60 * 0.0025 = 0.135, so the voxel indexes run from 6 to 113 of 0 to 119. The
            // block of three voxels a side that the script takes around each point then stays
            // inside the grid; an index of 0 would turn its lower bound negative, which Python
            // counts from the end.
            const double limit = 0.9 * (n / 2) * truth.spec.pixelSize;
            if (std::fabs(g.x) < limit && std::fabs(g.y) < limit && std::fabs(g.z) < limit && s.intensity > 800)
                spots << s;
        }
    ASSERT_GE(spots.size(), 3);
    QStringList args{path};
    // Takes the first six at most, in frame order. The script keeps that order, which lets near[k]
    // be compared with spots[k] below.
    for (const SyntheticSpot &s : spots.mid(0, 6)) {
        const Vec3D &g = s.latticePoint;
        // floor() and not a plain cast, which would round towards zero on the negative side:
        // -0.001 / 0.0025 = -0.4 belongs to voxel 59, while the cast would give 60.
        args << QString::number(int(std::floor(g.x / truth.spec.pixelSize)) + n / 2)
             << QString::number(int(std::floor(g.y / truth.spec.pixelSize)) + n / 2)
             << QString::number(int(std::floor(g.z / truth.spec.pixelSize)) + n / 2);
    }
    const PythonRun run = runPython(QStringLiteral(R"(
import sys, json, mrcfile, numpy as np
path = sys.argv[1]
assert mrcfile.validate(path, print_file=sys.stderr), path
with mrcfile.open(path, permissive=False) as m:
    d = np.asarray(m.data)
    n = d.shape[2]
    v = d[:, ::-1, :]   # v[z, y, x]: the rows of a section are stored last first
    c = n // 2
    pts = [int(a) for a in sys.argv[2:]]
    near = []
    for k in range(0, len(pts), 3):
        x, y, z = pts[k:k + 3]
        near.append(float(v[z - 1:z + 2, y - 1:y + 2, x - 1:x + 2].max()))
    top = [int(a) for a in np.unravel_index(int(np.argmax(v)), v.shape)]
    print(json.dumps({'mode': int(m.header.mode), 'shape': list(d.shape),
                      'centre': float(v[c - 1:c + 2, c - 1:c + 2, c - 1:c + 2].max()), 'top': top,
                      'max': float(v.max()), 'near': near, 'median': float(np.median(v[v > 0]))}))
)"),
                                    args);
    EXPECT_PYTHON_OK(run);
    const QJsonObject info = QJsonDocument::fromJson(run.out).object();
    EXPECT_EQ(info["mode"].toInt(), 2);
    EXPECT_EQ(info["shape"].toArray(), (QJsonArray{n, n, n}));
    // The direct beam, the brightest thing of every frame, lies within one
    // voxel of the centre (its centre falls between pixels).
    EXPECT_GT(info["centre"].toDouble(), 0.8 * truth.spec.directBeamAmplitude);
    // The brightest voxel of the whole volume has to be the one found near the centre.
    EXPECT_DOUBLE_EQ(info["centre"].toDouble(), info["max"].toDouble());
    // The indexes come in the order z, y, x, which does not matter here because all three are held
    // to the same middle.
    for (const QJsonValue &index : info["top"].toArray())
        EXPECT_LE(std::abs(index.toInt() - n / 2), 1);
    const QJsonArray near = info["near"].toArray();
    // The median is taken over voxels above 0, so that the parts of the grid no frame reached do
    // not pull the background down to nothing.
    const double median = info["median"].toDouble();
    // A spot of intensity 1000 must rise more than 500 above the background somewhere in the block
    // around its voxel.
    for (int k = 0; k < near.size(); ++k)
        EXPECT_GT(near[k].toDouble(), median + 0.5 * spots[k].intensity) << "spot " << k;
}

// Checks the smallest size the dialog allows by the length of its file, then asks for the largest
// one, which must fail in the log and leave no file.
TEST_F(ExportSession, TheScaledVolumeHasItsSizeAndAnImpossibleOneIsRefused)
{
    DialogScript script;
    script.answers << DialogScript::number(10) << DialogScript::item(QStringLiteral("Scaled"));
    script.install();
    w.exportReciprocalVolumeAction->trigger();
    const QString path = w.series.dataDir + QStringLiteral("/scan.b.mrc");
    // An MRC header of 1024 bytes and 1000 voxels of two bytes each: 3024 bytes. The scaled type
    // is thus stored in 16 bits, the raw one as floats (mode 2).
    EXPECT_EQ(QFileInfo(path).size(), 1024 + 10 * 10 * 10 * 2);
    // Both exports write to the same path; with this file left in place, the last check could not
    // tell whether the refused one wrote anything.
    QFile::remove(path);

    // With enough memory the request would be granted and a volume of 8 thousand million voxels
    // really built.
    if (availableMemoryBytes() >= ReciprocalVolume::bytesNeeded(2000))
        GTEST_SKIP() << "this machine could hold a 2000^3 volume";
    script.answers << DialogScript::number(2000) << DialogScript::item(QStringLiteral("Raw"));
    const int before = logTexts(w.messageEdit).size();
    w.exportReciprocalVolumeAction->trigger();
    const QList<LogLine> lines = logLines(w.messageEdit).mid(before);
    ASSERT_GE(lines.size(), 1);
    EXPECT_EQ(lines[0].text, QStringLiteral("Failed to create reciprocal volume. Not enough memory?"));
    EXPECT_EQ(lines[0].colour, QColor(Qt::red));
    EXPECT_FALSE(QFileInfo::exists(path));
}

// Exit (the "E&xit" action) while an export runs stops it as Stop stops a
// command: the file being made is not written (no temporary is left), the
// files written before it are whole, the log says so, and the window
// closes once the export has returned, with nothing left running.
TEST_F(ExportSession, ExitStopsAnExportAndLeavesNoFileHalfWritten)
{
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString volume = w.series.dataDir + QStringLiteral("/scan.b.mrc");
    const QStringList frames = truth.framePaths;
    // One export to be stopped: how to start it, what to answer, when to exit, and which files
    // must and must not exist afterwards.
    struct Case
    {
        const char *what;
        std::function<void()> start;
        QList<Dialogs::Answer> answers;
        // when Exit is chosen: the progress value reached, or else a log
        // line that has appeared
        int atProgress;
        QString atLine;
        QString stopLine;  // the end of the line that says it stopped
        QStringList written, notWritten;
    };
    // Returns a callable that holds the action, so that filling the table starts nothing; the
    // export runs when the loop calls start().
    const auto trigger = [](QAction *a) { return [a] { a->trigger(); }; };
    QStringList pngs, smv, scaled, sums;
    for (int g = 1; g <= 2; ++g)
        sums << summedFramePath(out.path(), g);
    // The lists follow the order of the frames, so mid(0, 2) names the files of the first two and
    // mid(2) those of the other six.
    for (const QString &f : frames) {
        pngs << out.path() + QLatin1Char('/') + frameFileStem(f) + QStringLiteral(".png");
        smv << smvFramePath(w.series.dataDir, f);
        scaled << scaledFramePath(f);
    }
    // Exit at progress 3 falls into the work on the third frame, which leaves two done. The
    // "volume, saved" case goes by a log line instead, its progress of 0 being ignored: all eight
    // frames are in by then, and what is cut short is the writing of 300 * 300 * 300 * 2 = 54
    // million bytes.
    const std::vector<Case> cases = {
        {"volume, frames", trigger(w.exportReciprocalVolumeAction),
         {DialogScript::number(120), DialogScript::item(QStringLiteral("Raw"))}, 3, QString(),
         QStringLiteral(">Exporting the reciprocal space volume stopped as the window closes, after 2 of 8 frames: %1 "
                        "was not written.")
             .arg(volume),
         {}, {volume}},
        {"volume, saved", trigger(w.exportReciprocalVolumeAction),
         {DialogScript::number(300), DialogScript::item(QStringLiteral("Scaled"))}, 0,
         QStringLiteral(">Saving reciprocal space volume to file..."),
         QStringLiteral(">Exporting the reciprocal space volume stopped as the window closes, after 8 of 8 frames: %1 "
                        "was not written.")
             .arg(volume),
         {}, {volume}},
        {"image series", trigger(w.saveSeriesAction),
         {DialogScript::file(out.path()), DialogScript::item(QStringLiteral("Portable Network Graphics (.png)"))}, 3,
         QString(), QStringLiteral(">Exporting image series stopped: 2 of 8 frames written."), pngs.mid(0, 2),
         pngs.mid(2)},
        {"SMV", trigger(w.exportSmvAction), {}, 3, QString(),
         QStringLiteral(">Exporting SMV files stopped: 2 of 8 frames written."), smv.mid(0, 2), smv.mid(2)},
        {"scaled", trigger(w.exportScaledFramesAction), {DialogScript::number(0.5)}, 3, QString(),
         QStringLiteral(">Exporting scaled frames stopped as the window closes: 2 of 8 files written."),
         scaled.mid(0, 2), scaled.mid(2)},
        // two sums of four frames: Exit while the first is made
        {"summed", [&] { QTest::mouseClick(w.runRefinementFromHklButton, Qt::LeftButton); },
         {DialogScript::file(out.path())}, 1, QString(),
         QStringLiteral(">Exporting summed frames stopped as the window closes: 0 of 2 files written."), {}, sums},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one window, which the case before has closed.
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        DialogScript script;
        script.answers = c.answers;
        script.install();
        const int start = logTexts(w.messageEdit).size();
        bool exited = false;
        // Runs inside the export: start() does not return until the export has ended, so the timer
        // fires when the export itself lets events through.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const QStringList lines = c.atLine.isEmpty() ? QStringList() : logTexts(w.messageEdit).mid(start);
            // The bar has to be visible as well, since it may still hold the value of an earlier
            // case before the new export shows it.
            const bool now = c.atLine.isEmpty()
                                 ? w.progressBar->isVisible() && w.progressBar->value() >= c.atProgress
                                 : std::any_of(lines.begin(), lines.end(),
                                               [&](const QString &l) { return l.endsWith(c.atLine); });
            if (now && !exited) {
                // Set before the action is triggered: should closing handle events, the timer can
                // fire again and must not exit a second time.
                exited = true;
                w.exitAction->trigger();
            }
        });
        watch.start(0);
        c.start();
        watch.stop();
        // An export that ended before the timer saw its moment was never interrupted, and the
        // checks below would say nothing about stopping.
        ASSERT_TRUE(exited);
        QCoreApplication::processEvents();  // the close that waited for the export

        const QStringList log = logTexts(w.messageEdit).mid(start);
        // The lines are matched by their end, and exactly one may match: a stop reported twice
        // fails as well as one not reported.
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [&](const QString &l) { return l.endsWith(c.stopLine); }), 1)
            << log.join('\n').toStdString();
        EXPECT_TRUE(log.filter(QStringLiteral("saved to file")).isEmpty()) << log.join('\n').toStdString();
        for (const QString &f : c.written)
            EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
        for (const QString &f : c.notWritten)
            EXPECT_FALSE(QFileInfo::exists(f)) << f.toStdString();
        // Both folders are searched, as the exports write to one or the other, and hidden files
        // are included so that a hidden temporary is found too.
        for (const QString &folder : {w.series.dataDir, out.path()})
            EXPECT_TRUE(QDir(folder).entryList(QStringList{QStringLiteral("*.~tesrap-unfinished-save-*")},
                                               QDir::Files | QDir::Hidden)
                            .isEmpty())
                << folder.toStdString();
        // An image cut off in its header would exist and yet not load; QImage is null when the
        // file cannot be decoded.
        for (const QString &f : c.written)
            if (f.endsWith(QLatin1String(".png")))
                EXPECT_FALSE(QImage(f).isNull()) << f.toStdString();
        // the window closed once the export had returned, and nothing runs
        EXPECT_FALSE(w.isVisible());
        EXPECT_FALSE(w.isBusy());
        // No close request may stay behind, or it could act on the window when the next case shows
        // it again.
        EXPECT_FALSE(w.closePending());
        EXPECT_FALSE(w.progressBar->isVisible());
        // Files are removed between cases because paths are shared: the two volume cases expect
        // the same file to be absent.
        for (const QString &f : c.written + c.notWritten)
            QFile::remove(f);
    }
}
