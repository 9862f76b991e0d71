// Saving the shown frame and the whole series, the save and export actions
// of the "&File" menu with their enabling, and the file order of the series.
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "image/histogram.h"
#include "image/mrcfile.h"
#include "lib/image/formats_testutil.h"
#include "support/gui/dialogscript.h"
#include "support/gui/logreader.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"
#include "viewers/tabwidget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <algorithm>
#include <cstring>
#include <memory>

using formats_test::PythonRun;
using formats_test::runPython;

namespace {

// Saves and exports frames from a MainWindow, with dialogs answered by a script, and checks the
// requests, the log and the files written. Most of the tests use a fixture that generates a small
// series in a temporary folder and opens it in the window. A test queues its answers in a
// DialogScript, installs it and then triggers an action or calls the window's method. Answers are
// used up in the order of the requests, so the queue has to follow the dialogs one by one; a file
// request that finds it empty counts as cancelled.
SyntheticSeriesSpec frameSeries(SyntheticSeriesSpec::FrameFormat format, int frames)
{
    SyntheticSeriesSpec spec;
    spec.width = 96;
    spec.height = 80;
    spec.beamCentre = QPointF(48.25, 40.5);
    spec.frameCount = frames;
    spec.hotPixelCount = 0;
    spec.frameFormat = format;
    spec.tiffScale = 8.0;
    // The dot inside the name is there for the series export: cutting at the first dot would turn
    // frame.run_001 and frame.run_002 both into "frame".
    spec.baseName = QStringLiteral("frame.run");
    return spec;
}

// A file that cannot be opened gives an empty array, which differs from the content of a file that
// holds something.
QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SavingFrames : public ::testing::Test
{
protected:
    // Returns void because the ASSERT macros leave a function with a plain return. A test calls it
    // once, before it uses truth or the series in w.
    void open(SyntheticSeriesSpec::FrameFormat format, int frames)
    {
        ASSERT_TRUE(dir.isValid());
        QString error;
        ASSERT_TRUE(generateSyntheticSeries(frameSeries(format, frames), dir.path(), truth, &error))
            << error.toStdString();
        w.resize(1200, 900);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.openFiles({truth.projectPath});
        ASSERT_EQ(w.series.frameFiles.size(), frames);
        // Opening the series may log lines of its own; this mark lets a test look only at what
        // comes later.
        logStart = logTexts(w.messageEdit).size();
    }
    // The answerer is set on Dialogs and not on the window, so it would outlast the test; clearing
    // it keeps one test's script out of the next.
    void TearDown() override { Dialogs::setAnswerer({}); }
    QStringList newLog() const { return logTexts(w.messageEdit).mid(logStart); }

    // Gives the scene's own 8-bit picture of the frame now shown, not a copy, so callers only read
    // it and do not delete it.
    CImgObj<unsigned char> *shownDisplayImage()
    {
        return w.imageScene->displayImages().at(std::size_t(w.imageScene->currentIndex()));
    }

    // Declared before w because members are destroyed in reverse order: the window goes first,
    // then the folder with its frames.
    QTemporaryDir dir;
    SyntheticSeries truth;
    MainWindow w;
    int logStart = 0;
};

} // namespace

TEST(SaveAndExportActions, RowsOfTheFileMenuAndTheirEnabling)
{
    MainWindow w;
    struct Row {
        QAction *action;
        const char *text;
        bool icon;
        QKeySequence key;
        const char *tip;
    };
    const Row rows[] = {
        {w.saveCurrentAction, "&Save Current Image", true, QKeySequence(QKeySequence::Save),
         "Save current image to file"},
        {w.saveSeriesAction, "&Save Image Series", true, QKeySequence("Ctrl+Shift+S"),
         "Save current image series to files"},
        {w.exportScaledFramesAction, "&Export Scaled Frames...", false, QKeySequence("Ctrl+Shift+B"),
         "&Export frames after scaling"},
        {w.exportReciprocalVolumeAction, "&Export Reciprocal Space...", false, QKeySequence("Ctrl+Shift+R"),
         "&Export reciprocal space as a volume in a stacked MRC file"},
        {w.exportSmvAction, "Export S&MV Images...", false, QKeySequence("Ctrl+Shift+V"),
         "Export image frames in SMV format for &MOSFLM and XDS"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        ASSERT_NE(r.action, nullptr);
        EXPECT_EQ(r.action->text(), QString::fromUtf8(r.text));
        EXPECT_EQ(!r.action->icon().isNull(), r.icon);
        EXPECT_EQ(r.action->shortcut(), r.key);
        EXPECT_EQ(r.action->statusTip(), QString::fromUtf8(r.tip));
        EXPECT_FALSE(r.action->isCheckable());
        EXPECT_TRUE(w.fileMenu->actions().contains(r.action));
    }
    // A platform may bind several keys to Save, and shortcut() gives just the first, so the whole
    // list is compared here.
    EXPECT_EQ(w.saveCurrentAction->shortcuts(), QKeySequence::keyBindings(QKeySequence::Save));
    // the movie frames have Ctrl+Shift+M to themselves
    EXPECT_EQ(w.exportMovieFramesAction->shortcut(), QKeySequence("Ctrl+Shift+M"));
    const QList<QAction *> bar = w.toolBar->actions();
    // An ASSERT, because bar[3] is read below.
    ASSERT_GE(bar.size(), 4);
    EXPECT_EQ(bar.mid(0, 3), (QList<QAction *>{w.openAction, w.saveCurrentAction, w.saveSeriesAction}));
    EXPECT_TRUE(bar[3]->isSeparator());

    // Right after start nothing can be saved or exported; the exports
    // started otherwise refuse an empty series before they ask anything.
    EXPECT_FALSE(w.saveCurrentAction->isEnabled());
    EXPECT_FALSE(w.saveSeriesAction->isEnabled());
    for (QAction *a : {w.exportScaledFramesAction, w.exportReciprocalVolumeAction, w.exportSmvAction})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    // No answers are queued: the script only records requests, and keeps a real dialog from
    // stopping the test.
    DialogScript script;
    script.install();
    // The methods are called directly because their actions are disabled at this point and would
    // not trigger.
    w.exportBinnedFrames();
    w.export3DReciprocalVolmue();
    w.exportSMVImages();
    w.exportSummedFrames(QDir::tempPath());
    EXPECT_TRUE(script.asked.isEmpty());
    // Cleared by hand, as this test does not use the fixture and its TearDown().
    Dialogs::setAnswerer({});
    const QList<LogLine> refusals = logLines(w.messageEdit);
    ASSERT_EQ(refusals.size(), 4);
    for (const LogLine &line : refusals) {
        EXPECT_EQ(line.text, QStringLiteral("No frames to export. Open a series first."));
        EXPECT_EQ(line.colour, QColor(Qt::red));
    }

    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 2; ++i) {
        CImgObj<float> frame;
        ASSERT_TRUE(frame.resize(8, 8));
        frame.setZero();
        paths << dir.filePath(QStringLiteral("f%1.mrc").arg(i));
        ASSERT_TRUE(writeMrc(std::vector<CImgObj<float> *>{&frame}, paths.last().toStdWString()));
    }
    struct Case {
        int frames;
        bool current, series;
    };
    // One frame is enough for the exports and for saving the current image, while saving a series
    // takes two. The second round replaces the one-frame series in the same window.
    for (const Case &c : {Case{1, true, false}, Case{2, true, true}}) {
        w.openFiles(paths.mid(0, c.frames));
        EXPECT_EQ(w.saveCurrentAction->isEnabled(), c.current) << c.frames;
        EXPECT_EQ(w.saveSeriesAction->isEnabled(), c.series) << c.frames;
        for (QAction *a : {w.exportScaledFramesAction, w.exportReciprocalVolumeAction, w.exportSmvAction})
            EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    }
    // The enabling follows the tab as well as the number of frames: both save actions go off here
    // and the series one is back on tab 0 without reopening anything.
    w.tabWidget->setCurrentIndex(3);  // "Peak Table"
    EXPECT_FALSE(w.saveCurrentAction->isEnabled());
    EXPECT_FALSE(w.saveSeriesAction->isEnabled());
    w.tabWidget->setCurrentIndex(0);
    EXPECT_TRUE(w.saveSeriesAction->isEnabled());
}

TEST_F(SavingFrames, TheSaveNameGetsTheSuffixOfItsFilter)
{
    open(SyntheticSeriesSpec::FrameFormat::Mrc, 1);
    struct Case {
        const char *typed, *filter, *saved;
    };
    // A typed suffix is kept if it is one of the offered types in either case, so .Tiff and .mrc
    // win over the filter. .tif is not offered, so .bmp is added to it. The filter's suffix is
    // used in lower case, and one that is not offered falls back to .bmp.
    const Case cases[] = {
        {"frame1", "PNG Image (*.png)", "frame1.png"},
        {"frame1.tif", "BMP Image (*.bmp)", "frame1.tif.bmp"},
        {"frame1.Tiff", "PNG Image (*.png)", "frame1.Tiff"},
        {"frame1.mrc", "JPG Image (*.jpg)", "frame1.mrc"},
        {"frame1", "mrc image (*.MRC)", "frame1.mrc"},
        {"frame1", "Some Other (*.xyz)", "frame1.bmp"},
    };
    DialogScript script;
    script.install();
    for (const Case &c : cases) {
        // None of the resulting names exists in the folder, so no overwrite question comes up and
        // one answer per call is enough.
        script.answers << DialogScript::file(dir.filePath(QString::fromUtf8(c.typed)), QString::fromUtf8(c.filter));
        EXPECT_EQ(w.getImageSaveFileName(true), dir.filePath(QString::fromUtf8(c.saved))) << c.typed;
    }
    ASSERT_FALSE(script.asked.isEmpty());
    EXPECT_EQ(script.asked[0].title, QStringLiteral("Save Files"));
    EXPECT_EQ(script.asked[0].filter, QStringLiteral("BMP Image (*.bmp);;PNG Image (*.png);;JPG Image (*.jpg);;"
                                                     "TIFF Image (*.tiff);;MRC Image (*.mrc)"));
    EXPECT_EQ(script.asked[0].text, w.series.workingDir);
    EXPECT_TRUE(w.getImageSaveFileName(true).isEmpty());  // cancelled
}

TEST_F(SavingFrames, TheShownFrameIsSavedAsOnScreenOrAsItsFloatData)
{
    if (formats_test::pythonModuleMissing("mrcfile"))
        GTEST_SKIP() << "python3-mrcfile is not installed";
    open(SyntheticSeriesSpec::FrameFormat::Mrc, 2);
    QTemporaryDir out;
    DialogScript script;
    // The first name has no suffix and takes .png from its filter. The second brings .MRC along,
    // which overrides the BMP filter and leads to the float data being written.
    script.answers << DialogScript::file(out.filePath(QStringLiteral("shot")), QStringLiteral("PNG Image (*.png)"))
                   << DialogScript::file(out.filePath(QStringLiteral("shot.MRC")), QStringLiteral("BMP Image (*.bmp)"));
    script.install();
    w.saveCurrentAction->trigger();
    w.saveCurrentAction->trigger();
    EXPECT_EQ(w.series.workingDir, out.path());

    const CImgObj<unsigned char> *display = shownDisplayImage();
    QImage png(out.filePath(QStringLiteral("shot.png")));
    ASSERT_FALSE(png.isNull());
    ASSERT_EQ(png.size(), QSize(display->width(), display->height()));
    // One byte per pixel from here on, whatever pixel format the PNG was loaded in.
    png = png.convertToFormat(QImage::Format_Grayscale8);
    int wrong = 0;
    // QImage pads its rows to a multiple of four bytes, so it is read row by row, while the
    // display image is packed and is indexed with y * width + x.
    for (int y = 0; y < png.height(); ++y)
        for (int x = 0; x < png.width(); ++x)
            wrong += png.constScanLine(y)[x] != display->data()[y * display->width() + x];
    EXPECT_EQ(wrong, 0);

    // the MRC file holds the float frame, read back by mrcfile
    const QString mrc = out.filePath(QStringLiteral("shot.MRC"));
    // Has the mrcfile module validate the file and dump its values as plain little-endian floats.
    // Mode 2 is the 32-bit float type of the MRC format. The rows are turned over because the file
    // holds them in the opposite order to the frame in memory.
    const PythonRun run = runPython(QStringLiteral(R"(
import sys, mrcfile, numpy as np
assert mrcfile.validate(sys.argv[1], print_file=sys.stderr)
with mrcfile.open(sys.argv[1], permissive=False) as m:
    assert int(m.header.mode) == 2
    np.flipud(np.asarray(m.data)).astype('<f4').tofile(sys.argv[1] + '.f32')
)"),
                                    {mrc});
    EXPECT_PYTHON_OK(run);
    const QByteArray floats = bytesOf(mrc + QStringLiteral(".f32"));
    const CImgObj<float> *frame = w.series.frameImages.front();
    // The sizes have to agree before memcmp() runs, or it could read past the shorter buffer.
    ASSERT_EQ(floats.size(), int(sizeof(float)) * frame->count());
    EXPECT_EQ(std::memcmp(floats.constData(), frame->data(), std::size_t(floats.size())), 0);
}

TEST_F(SavingFrames, NoToTheOverwriteQuestionAsksForAnotherName)
{
    open(SyntheticSeriesSpec::FrameFormat::Mrc, 1);
    const QString target = dir.filePath(QStringLiteral("kept.png"));
    {
        // The inner scope closes the file, so its text is on the disk before the save looks for
        // it.
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the user's own picture");
    }
    DialogScript script;
    // The typed name "kept" becomes kept.png through the filter and so meets the existing file. No
    // leads back to the file dialog, where the empty name cancels the save; without that third
    // request the user would have no way to choose another name.
    script.answers << DialogScript::file(dir.filePath(QStringLiteral("kept")), QStringLiteral("PNG Image (*.png)"))
                   << DialogScript::button(QMessageBox::No) << DialogScript::file(QString());
    script.install();
    w.saveCurrent();
    ASSERT_EQ(script.asked.size(), 3);
    EXPECT_EQ(script.asked[1].kind, Dialogs::Request::Question);
    EXPECT_EQ(script.asked[1].title, QStringLiteral("Overwite"));
    EXPECT_EQ(script.asked[1].text, QStringLiteral("File \"%1\" already exists. Overwrite?").arg(target));
    EXPECT_EQ(script.asked[1].defaultButton, QMessageBox::No);  // Return keeps the file
    EXPECT_EQ(script.asked[2].kind, Dialogs::Request::SaveFile);
    EXPECT_EQ(bytesOf(target), QByteArray("the user's own picture"));

    // The script stays installed; only its record is emptied, so that the count below covers the
    // second save alone.
    script.asked.clear();
    script.answers << DialogScript::file(dir.filePath(QStringLiteral("kept")), QStringLiteral("PNG Image (*.png)"))
                   << DialogScript::button(QMessageBox::Yes);
    w.saveCurrent();
    EXPECT_EQ(script.asked.size(), 2);
    // The text written before is no picture, so an image that loads proves that the file was
    // replaced.
    EXPECT_FALSE(QImage(target).isNull());
}

TEST_F(SavingFrames, NothingToSaveAndAFailedWriteAreReported)
{
    open(SyntheticSeriesSpec::FrameFormat::Mrc, 1);
    // a frame whose float data is gone: the MRC path refuses, the picture path works
    w.releaseFrameImages();
    DialogScript script;
    // Two saves with two requests each: a file name, then a warning. The first fails for want of
    // float data, the second because the folder "nodir" does not exist. The last warning has no
    // answer queued, which does no harm, as nothing follows it.
    script.answers << DialogScript::file(dir.filePath(QStringLiteral("raw.mrc"))) << Dialogs::Answer()  // the warning
                   << DialogScript::file(dir.filePath(QStringLiteral("nodir/x.png")));
    script.install();
    w.saveCurrent();
    w.saveCurrent();
    ASSERT_EQ(script.asked.size(), 4);
    EXPECT_EQ(script.asked[1].kind, Dialogs::Request::Warning);
    EXPECT_EQ(script.asked[1].text, QStringLiteral("No images to save."));
    // The refusal must come before the file is created, so not even an empty one may be left.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("raw.mrc"))));
    EXPECT_EQ(script.asked[3].title, QStringLiteral("Saving images"));
    EXPECT_EQ(script.asked[3].text, QStringLiteral("Saving file failed."));
}

// On a full disk (here: files may hold no more than 512 bytes) the shown
// frame's save fails in every type as the series export does: a red line
// naming the file besides the warning box, and no file, whole or part, left.
TEST_F(SavingFrames, AFullDiskGivesTheShownFramesSaveItsRedLine)
{
    open(SyntheticSeriesSpec::FrameFormat::Mrc, 2);
    // The answers carry no filter, so the suffix of the name alone picks the type.
    for (const char *suffix : {"bmp", "png", "jpg", "tiff", "mrc"}) {
        SCOPED_TRACE(suffix);
        const QString target = dir.filePath(QStringLiteral("shown.%1").arg(QLatin1String(suffix)));
        DialogScript script;
        script.answers << DialogScript::file(target) << Dialogs::Answer();  // the warning
        script.install();
        // Taken anew in each round, because the failed save of the round before has added a line.
        const int start = logLines(w.messageEdit).size();
        {
            // The limit lasts as long as this object, so the block ends it before the second save
            // of the round.
            formats_test::FileSizeLimit full(512);
            ASSERT_TRUE(full.active());
            w.saveCurrent();
        }
        ASSERT_EQ(script.asked.size(), 2);
        EXPECT_EQ(script.asked[1].kind, Dialogs::Request::Warning);
        EXPECT_EQ(script.asked[1].text, QStringLiteral("Saving file failed."));
        const QList<LogLine> lines = logLines(w.messageEdit).mid(start);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0].text, QStringLiteral("Failed to save to file: %1").arg(target));
        EXPECT_EQ(lines[0].colour, QColor(255, 0, 0));
        EXPECT_FALSE(QFileInfo::exists(target));
        // and with room on the disk the same save succeeds, without a line
        script.answers << DialogScript::file(target);
        // The failed save left no file, so no overwrite question comes and the single answer is
        // enough.
        w.saveCurrent();
        // A picture of 512 bytes or less would have fitted under the limit, and the failure above
        // would not have been caused by it.
        EXPECT_TRUE(QFileInfo(target).size() > 512);
        EXPECT_EQ(logLines(w.messageEdit).size(), start + 1);
    }
    // nothing but the saved pictures and the series in the folder
    const QStringList left = QDir(dir.path()).entryList(QDir::Files).filter(QStringLiteral("shown"));
    EXPECT_EQ(left.size(), 5) << left.join(' ').toStdString();

    // the series export on the same disk, for its line
    DialogScript script;
    QTemporaryDir out;
    script.answers << DialogScript::file(out.path()) << DialogScript::item(QStringLiteral("Bitmap (.bmp)"));
    script.install();
    const int start = logTexts(w.messageEdit).size();
    {
        formats_test::FileSizeLimit full(512);
        w.saveSeries();
    }
    // The series has two frames but one line is expected, so the failure is not repeated for each
    // frame.
    EXPECT_EQ(logTexts(w.messageEdit).mid(start).filter(QStringLiteral("Failed to save to file: ")).size(), 1)
        << logTexts(w.messageEdit).mid(start).join('\n').toStdString();
}

TEST_F(SavingFrames, TheSeriesIsWrittenInEveryTypeWithTheContrastRange)
{
    open(SyntheticSeriesSpec::FrameFormat::Mrc, 3);
    // The range is set away from whatever opening chose, and the same 20 and 400 go into the
    // expected pixels below.
    w.contrastMinBox->setValue(20);
    w.contrastMaxBox->setValue(400);
    const QStringList types{"Bitmap (.bmp)", "Portable Network Graphics (.png)", "JPEG (.jpg)", "TIFF 8-bit (.tif)"};
    for (const QString &type : types) {
        SCOPED_TRACE(type.toStdString());
        QTemporaryDir out;
        DialogScript script;
        script.answers << DialogScript::file(out.path()) << DialogScript::item(type);
        script.install();
        w.saveSeriesAction->trigger();
        ASSERT_EQ(script.asked.size(), 2);
        EXPECT_EQ(script.asked[0].title, QStringLiteral("Select image output directory"));
        EXPECT_EQ(script.asked[0].text, w.series.dataDir);
        EXPECT_EQ(script.asked[1].title, QStringLiteral("Image Type Selection"));
        EXPECT_EQ(script.asked[1].items, types);
        const QStringList log = logTexts(w.messageEdit).mid(logStart);
        EXPECT_TRUE(log.last().endsWith(QStringLiteral(">Exporting image series finished."))) << log.last().toStdString();
        // Moves the mark on, so the next type is judged by its own lines.
        logStart = logTexts(w.messageEdit).size();

        // Takes the text after the opening bracket and drops the closing one: "JPEG (.jpg)" gives
        // ".jpg".
        const QString ext = type.section(QLatin1Char('('), 1).chopped(1);
        for (int i = 0; i < 3; ++i) {
            // frame.run_00i.mrc -> frame.run_00i<ext>: every frame its own file
            const QString name = QFileInfo(truth.framePaths[i]).completeBaseName() + ext;
            QImage picture(out.filePath(name));
            ASSERT_FALSE(picture.isNull()) << name.toStdString();
            EXPECT_EQ(picture.size(), QSize(96, 80));
            picture = picture.convertToFormat(QImage::Format_Grayscale8);
            std::vector<CImgObj<float> *> images;
            readMrc(truth.framePaths[i].toStdWString(), images);
            // readMrc() hands out raw pointers in the vector; the unique_ptr takes over the single
            // image of this file and frees it at the end of the round.
            std::unique_ptr<CImgObj<float>> frame(images.front());
            std::vector<unsigned char> expected(std::size_t(frame->count()));
            // The expected picture is computed from the source file and not taken from the screen,
            // so the written files are measured against the frame itself, with 20 to 400 spread
            // over 0 to 255.
            scaleToDisplayByRange(frame->data(), expected.data(), frame->count(), 20.0f, 400.0f, 0.0f, 255.0f);
            int off = 0;
            // Counts the pixels that are off by more than the tolerance: 0 for the lossless types,
            // 40 grey levels for JPEG, whose compression changes values.
            for (int y = 0; y < 80; ++y)
                for (int x = 0; x < 96; ++x)
                    off += std::abs(int(picture.constScanLine(y)[x]) - int(expected[std::size_t(y * 96 + x)])) > 
                           (ext == QStringLiteral(".jpg") ? 40 : 0);
            // For JPEG 96 * 80 / 50 is 153 in integer division, so about 2 percent of the 7680
            // pixels may be further off.
            EXPECT_LE(off, ext == QStringLiteral(".jpg") ? 96 * 80 / 50 : 0);
        }
    }
}

TEST_F(SavingFrames, SavingTheSeriesNextToItsOwnFramesIsRefused)
{
    // TIFF frames are used so that the 8-bit TIFF export would give each output the very name of
    // its source, base name plus .tif.
    open(SyntheticSeriesSpec::FrameFormat::Tiff16, 3);
    QList<QByteArray> before;
    for (const QString &frame : truth.framePaths)
        before << bytesOf(frame);
    DialogScript script;
    script.answers << DialogScript::file(w.series.dataDir) << DialogScript::item(QStringLiteral("TIFF 8-bit (.tif)"));
    script.install();
    w.saveSeries();
    const QList<LogLine> lines = logLines(w.messageEdit).mid(logStart);
    // A single line means that the export stopped at the first clash and neither went on nor
    // reported that it had finished.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].text.startsWith(QStringLiteral("The output file ") + truth.framePaths[0]))
        << lines[0].text.toStdString();
    EXPECT_EQ(lines[0].colour, QColor(Qt::red));
    for (int i = 0; i < truth.framePaths.size(); ++i)
        EXPECT_EQ(bytesOf(truth.framePaths[i]), before[i]);

    // in another type next to them it goes ahead
    script.answers << DialogScript::file(w.series.dataDir) << DialogScript::item(QStringLiteral("Bitmap (.bmp)"));
    // With .bmp the output names differ from the .tif sources, so no frame would be replaced.
    w.saveSeries();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QFileInfo(truth.framePaths[2]).completeBaseName() + ".bmp")));
}

namespace {
QStringList tableNames(const MainWindow &w)
{
    QStringList names;
    for (int r = 0; r < w.fileTable->rowCount(); ++r)
        names << w.fileTable->item(r, 0)->text();
    return names;
}

// The selection model returns one index per cell and promises no order, so one column is kept and
// the rows are sorted before they are compared.
QList<int> selectedNameRows(const MainWindow &w)
{
    QList<int> rows;
    for (const QModelIndex &index : w.fileTable->selectionModel()->selectedIndexes())
        if (index.column() == 0)
            rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}
} // namespace

TEST_F(SavingFrames, SelectedFileRowsMoveAsABlock)
{
    open(SyntheticSeriesSpec::FrameFormat::Mrc, 5);
    // hasFocus() can be true only in the active window, so the window has to be active before the
    // first case.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    const QStringList names = tableNames(w);
    const QStringList files = w.series.frameFiles;
    struct Case {
        const char *command;
        QList<int> selected;  // in the order they are selected
        QList<int> order;     // the old rows, top to bottom
        QList<int> selectedAfter;
    };
    // Reading the first row: old rows 2 and 3 go to the top, the others follow as 0, 1, 4, and the
    // selection moves along to rows 0 and 1. In the last row the gap between 1 and 3 is what makes
    // the command do nothing.
    const Case cases[] = {
        {"top", {2, 3}, {2, 3, 0, 1, 4}, {0, 1}},
        {"bottom", {1, 2}, {0, 3, 4, 1, 2}, {3, 4}},
        {"up", {3}, {0, 1, 3, 2, 4}, {2}},
        {"down", {0, 1}, {2, 0, 1, 3, 4}, {1, 2}},
        {"up", {0}, {0, 1, 2, 3, 4}, {0}},      // the top row stays
        {"bottom", {4}, {0, 1, 2, 3, 4}, {4}},  // so does the bottom row
        {"top", {3, 1}, {0, 1, 2, 3, 4}, {1, 3}},  // not a block: left alone
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        // the original order again
        QList<QTableWidgetItem *> items;
        // Looks up, for each original name, the item that now carries it, so the order can be
        // restored whatever the case before did. The names are distinct, which gives exactly five
        // items.
        for (int r = 0; r < 5; ++r)
            for (int k = 0; k < 5; ++k)
                if (w.fileTable->item(k, 0)->text() == names[r])
                    items << w.fileTable->item(k, 0);
        w.applyFileTableOrder(items);
        // An ASSERT, because the expected orders are written for this starting order and mean
        // nothing from another one.
        ASSERT_EQ(tableNames(w), names);
        w.fileTable->clearSelection();
        // Puts the focus outside the table, so that hasFocus() below shows that the move command
        // gave it back.
        w.tabWidget->setFocus();
        // The Select flag adds to the selection, so the rows build up one by one in the order
        // listed, as {3, 1} needs.
        for (int row : c.selected)
            w.fileTable->selectionModel()->select(w.fileTable->model()->index(row, 0), QItemSelectionModel::Select);
        const QString command = QString::fromLatin1(c.command);
        if (command == "top")
            w.moveSelFileTop();
        else if (command == "bottom")
            w.moveSelFileBottom();
        else if (command == "up")
            w.moveSelFileUp();
        else
            w.moveSelFileDown();
        QStringList expected;
        for (int r : c.order)
            expected << names[r];
        EXPECT_EQ(tableNames(w), expected);
        EXPECT_EQ(selectedNameRows(w), c.selectedAfter);
        EXPECT_TRUE(w.fileTable->hasFocus());
        // only the name column moves
        EXPECT_EQ(w.series.frameFiles, files);
    }
}

TEST_F(SavingFrames, EachKeyStartsWhatItsMenuEntrySays)
{
    open(SyntheticSeriesSpec::FrameFormat::Mrc, 2);
    w.activateWindow();
    // Qt matches a window's shortcuts only while that window is active, so key presses would start
    // nothing without this.
    QApplication::setActiveWindow(&w);
    // (the exports that move frames by their shifts need them)
    w.shifts.shiftCorrections = {QPointF(0, 0), QPointF(0.5, -0.5)};
    DialogScript script;
    script.install();
    struct Case {
        int tab;  // 0 the frames, 1 "3D View Raw"
        QAction *action;
        const char *dialog;  // the title of the first dialog it asks, or
        const char *line;    // the line it logs first
    };
    // Each row sets either dialog or line and leaves the other null, which picks the branch below.
    const Case cases[] = {
        {0, w.exportSmvAction, nullptr, ">Exporting SMV files..."},
        {0, w.exportScaledFramesAction, "Frame Scaling", nullptr},
        {0, w.exportReciprocalVolumeAction, "Volume Dimensions", nullptr},
        {1, w.exportMovieFramesAction, "Export Image Files", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action->text().toStdString());
        // The tab is chosen first because it can change which actions are enabled, and a disabled
        // action would ignore its key.
        w.tabWidget->setCurrentIndex(c.tab);
        ASSERT_TRUE(c.action->isEnabled());
        script.asked.clear();
        const int from = logTexts(w.messageEdit).size();
        const QKeySequence key = c.action->shortcut();
        // count() is the number of key presses in the sequence, so each of these shortcuts is a
        // single combination.
        ASSERT_EQ(key.count(), 1);
        // The key goes to the window instead of the action being triggered, so a key claimed by
        // two enabled actions would be ambiguous and start neither.
        QTest::keySequence(&w, key);
        if (c.dialog) {
            ASSERT_EQ(script.asked.size(), 1);  // (and cancelled)
            EXPECT_EQ(script.asked.first().title, QString::fromUtf8(c.dialog));
        } else {
            EXPECT_TRUE(script.asked.isEmpty());
            const QStringList lines = logTexts(w.messageEdit).mid(from);
            ASSERT_FALSE(lines.isEmpty());
            // Compares the end only, since the logged line may have text in front of the ">".
            EXPECT_TRUE(lines.first().endsWith(QString::fromUtf8(c.line))) << lines.first().toStdString();
        }
    }
}
