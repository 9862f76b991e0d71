// Choosing the frame to show: spin box, slider, file table and auto-play in
// step, each step reading its frame file exactly once; the contrast range
// of a newly opened series; invalid numbers and unreadable files.
#include "app/mainwindow.h"
#include "frames/detectordefects.h"
#include "image/imgobj.h"
#include "image/mrcfile.h"
#include "viewers/textdatawidget.h"
#include "support/gui/logreader.h"
#include "support/gui/roadwalk.h"
#include "support/gui/spotseries.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"

#include "frames/noiseestimate.h"

#include <gtest/gtest.h>

#include <cstring>

#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QGraphicsPixmapItem>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Counts the openings of the files of one folder (inotify), which is how
// often a frame file was read.  Closings are watched too: inotify merges
// identical events that follow each other unread, so two openings of one
// file count only when a closing lies between them.
class OpenCounter
{
public:
    explicit OpenCounter(const QString &dir)
    {
        fd_ = inotify_init1(IN_NONBLOCK);
        if (fd_ >= 0)
            inotify_add_watch(fd_, QFile::encodeName(dir).constData(), IN_OPEN | IN_CLOSE_NOWRITE);
    }
    ~OpenCounter()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Openings since the last call, by file name.
    QMap<QString, int> take()
    {
        QMap<QString, int> counts;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + i);
                if (event->len > 0 && (event->mask & IN_OPEN))
                    ++counts[QString::fromUtf8(event->name)];
                i += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return counts;
    }

private:
    int fd_ = -1;
};

SpotSeries smallSeries()
{
    SpotSeries s;
    s.width = 40;
    s.height = 30;
    s.spots = {{QPoint(10, 10), 1000}, {QPoint(30, 20), 2000}};
    return s;
}

// The frame whose images are loaded, told by its background value.
int loadedFrame(const MainWindow &w)
{
    if (w.series.frameImages.size() != 1)
        return -1;
    return static_cast<int>(w.series.frameImages[0]->data()[0] - SpotSeries::background(0));
}

class FrameNavigation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        files = smallSeries().write(dir.path(), 20);
        ASSERT_EQ(files.size(), 20);
    }
    // Spin box, slider, table row and loaded frame all name frame number n,
    // and its file was read exactly once since the last check; opening the
    // series also reads, once its survey has ended, the frames it samples
    // for the detector's defects once each, and each of its noise sample
    // frames and their neighbours once (the frame shown is one of those,
    // and is not read again for it).
    void expectShown(MainWindow &w, OpenCounter &opens, int n, bool opened = false)
    {
        if (opened)
            waitForFrameSurvey(w);
        EXPECT_EQ(w.frameSpinBox->value(), n);
        EXPECT_EQ(w.frameSlider->value(), n);
        EXPECT_EQ(w.fileTable->currentRow(), n - 1);
        EXPECT_EQ(loadedFrame(w), n - 1);
        QMap<QString, int> expected;
        if (opened) {
            for (int i : defectSampleFrames(files.size()))
                ++expected[QFileInfo(files[i]).fileName()];
            QSet<int> noiseRead;
            for (int i : noiseSampleFrames(files.size(), noiseSampleCount))
                for (int frame : {i, i + 1 < files.size() ? i + 1 : i - 1})
                    noiseRead.insert(frame);
            for (int frame : noiseRead)
                if (frame != n - 1)
                    ++expected[QFileInfo(files[frame]).fileName()];
        }
        ++expected[QFileInfo(files[n - 1]).fileName()];
        EXPECT_EQ(opens.take(), expected) << "files read";
    }
    QTemporaryDir dir;
    QStringList files;
};

} // namespace

TEST_F(FrameNavigation, EachSelectorShowsTheFrameOnceAndKeepsTheOthersInStep)
{
    MainWindow w;
    OpenCounter opens(dir.path());
    ASSERT_TRUE(opens.ok());
    w.openFiles(files);
    expectShown(w, opens, 1, true);

    const struct {
        const char *how;
        std::function<void()> act;
        int frame;
        bool opens = false;
    } steps[] = {
        {"slider", [&] { w.frameSlider->setValue(5); }, 5},
        {"spin box", [&] { w.frameSpinBox->setValue(12); }, 12},
        {"spin box arrow", [&] { w.frameSpinBox->stepDown(); }, 11},
        {"file table row", [&] { w.fileTable->setCurrentCell(2, 1); }, 3},
        {"direct call", [&] { w.switchToImgIndex(20); }, 20},
        {"slider back to 1", [&] { w.frameSlider->setValue(1); }, 1},
        {"frame 7 before reopening", [&] { w.frameSlider->setValue(7); }, 7},
        {"the series opened again", [&] { w.openFiles(files); }, 1, true},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.how);
        s.act();
        expectShown(w, opens, s.frame, s.opens);
    }
    // The scene shows the loaded frame with the background and spots.
    ASSERT_EQ(w.imageScene->currentImageSize(), QSize(40, 30));
}

TEST_F(FrameNavigation, PlayRunsToTheLastOrFirstFrameAndStops)
{
    MainWindow w;
    w.openFiles(files);
    waitForFrameSurvey(w);
    OpenCounter opens(dir.path());
    w.playDelayBox->setValue(0);

    w.frameSpinBox->setValue(15);
    opens.take();
    w.playForwardButton->click();
    EXPECT_EQ(w.playDirection, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.playDirection == 0; }, 10000));
    EXPECT_FALSE(w.playTimer->isActive());
    EXPECT_EQ(w.frameSpinBox->value(), 20);
    EXPECT_EQ(w.fileTable->currentRow(), 19);
    EXPECT_EQ(loadedFrame(w), 19);
    QMap<QString, int> counts = opens.take();
    EXPECT_EQ(counts.size(), 5);
    for (int f = 16; f <= 20; ++f)
        EXPECT_EQ(counts.value(QFileInfo(files[f - 1]).fileName()), 1) << f;

    // Forward again at the last frame: stops at once, nothing read.
    w.playForwardButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.playDirection == 0; }, 10000));
    EXPECT_EQ(w.frameSpinBox->value(), 20);
    EXPECT_TRUE(opens.take().isEmpty());

    w.frameSlider->setValue(4);
    opens.take();
    w.playBackwardButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.playDirection == 0; }, 10000));
    EXPECT_EQ(w.frameSlider->value(), 1);
    EXPECT_EQ(loadedFrame(w), 0);
    EXPECT_EQ(opens.take().size(), 3);

    // Stopped while it plays.
    w.playDelayBox->setValue(20);
    w.playForwardButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.frameSpinBox->value() >= 3; }, 10000));
    w.stopPlayButton->click();
    const int stoppedAt = w.frameSpinBox->value();
    QTest::qWait(100);
    EXPECT_EQ(w.frameSpinBox->value(), stoppedAt);
    EXPECT_LT(stoppedAt, 20);
}

TEST_F(FrameNavigation, ContrastRangeIsTakenOnceFromTheFirstFrame)
{
    MainWindow w;
    w.openFiles(files);
    const double min = w.contrastMinBox->value();
    const double max = w.contrastMaxBox->value();
    // The first frame's background and spots span 100..2000; the range lies
    // inside, its minimum lowered below the background.
    EXPECT_LT(min, 100);
    EXPECT_GT(max, 100);
    EXPECT_LE(max, 2000.01);

    // Later frames keep the range; the user's choice redraws the frame.
    w.frameSpinBox->setValue(10);
    EXPECT_EQ(w.contrastMinBox->value(), min);
    EXPECT_EQ(w.contrastMaxBox->value(), max);
    w.contrastMinBox->setValue(100);
    w.contrastMaxBox->setValue(2100);
    const CImgObj<unsigned char> &shown = *w.imageScene->displayImages().at(0);
    // Frame 10 (index 9): background 109, spot 2 at 2090.
    EXPECT_EQ(shown.data()[0], static_cast<int>((109 - 100) * (255.0f / 2000.0f)));
    EXPECT_EQ(shown.data()[20 * 40 + 30], static_cast<int>((2090 - 100) * (255.0f / 2000.0f)));
}

TEST_F(FrameNavigation, InvalidNumbersAndUnreadableFiles)
{
    MainWindow w;
    w.openFiles(files);
    w.frameSpinBox->setValue(3);
    ASSERT_EQ(loadedFrame(w), 2);

    // A file that has gone: its failure is logged with the reason, nothing
    // is loaded, the picture and the pixel values are gone and the status
    // bar says so.
    ASSERT_TRUE(QFile::remove(files[6]));
    w.frameSpinBox->setValue(7);
    EXPECT_TRUE(w.series.frameImages.empty());
    EXPECT_EQ(w.imageScene->currentImageSize(), QSize());
    EXPECT_TRUE(w.imageScene->pictureItem()->pixmap().isNull());
    EXPECT_TRUE(w.imageScene->displayImages().empty());
    EXPECT_FALSE(w.textDataWidget->updateView()) << "no pixel values left to show";
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("frame_007.mrc: failed to load"));
    QList<LogLine> lines = logLines(w.messageEdit);
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[lines.size() - 2].text, QStringLiteral("frame_007.mrc: failed to load"));
    EXPECT_EQ(lines[lines.size() - 2].colour, QColor(0xFF, 0, 0));
    EXPECT_EQ(lines.last().text, QStringLiteral("the file does not exist"));
    EXPECT_EQ(lines.last().colour, QColor(Qt::black));

    // The next frame shows again; a truncated one fails with its length.
    w.frameSpinBox->setValue(8);
    EXPECT_EQ(loadedFrame(w), 7);
    EXPECT_EQ(w.imageScene->currentImageSize(), QSize(40, 30));
    {
        QFile cut(files[8]);
        ASSERT_TRUE(cut.resize(1500));
    }
    w.frameSpinBox->setValue(9);
    EXPECT_TRUE(w.series.frameImages.empty());
    EXPECT_EQ(w.imageScene->currentImageSize(), QSize());
    lines = logLines(w.messageEdit);
    EXPECT_EQ(lines[lines.size() - 2].text, QStringLiteral("frame_009.mrc: failed to load"));
    EXPECT_TRUE(lines.last().text.startsWith(QStringLiteral("truncated after 1500 bytes"))) << lines.last().text.toStdString();
    EXPECT_EQ(lines.last().colour, QColor(Qt::black));

    // A number beyond the series with all selectors in step.
    w.series.frameFiles.removeLast();
    w.frameSpinBox->setValue(20);
    lines = logLines(w.messageEdit);
    EXPECT_EQ(lines.last().text, QStringLiteral("Invalid file index: 20"));
    EXPECT_EQ(lines.last().colour, QColor(0xFF, 0, 0));
}

// A frame whose few hot pixels stretch its range far beyond the rest opens
// with a contrast range that shows the rest, not black.
TEST_F(FrameNavigation, AFewHotPixelsDoNotBlackenTheFirstFrame)
{
    const int width = 256, height = 256;
    CImgObj<float> frame;
    ASSERT_TRUE(frame.resize(width, height));
    for (int i = 0; i < width * height; ++i)
        frame.data()[i] = float(3 + (i * 7919) % 48); // 3 .. 50
    for (int i : {100, 5000, 22222, 40001, 50505, 65000})
        frame.data()[i] = 60000.0f;
    const QString path = dir.filePath(QStringLiteral("hot.mrc"));
    ASSERT_TRUE(writeMrc(std::vector<CImgObj<float> *>{&frame}, path.toStdWString()));

    MainWindow w;
    w.openFiles(QStringList{path});
    ASSERT_EQ(w.series.frameImages.size(), 1u);
    const double min = w.contrastMinBox->value();
    const double max = w.contrastMaxBox->value();
    EXPECT_LT(min, max);
    EXPECT_GE(max, 50.0);
    EXPECT_LT(max, 51.0);
    EXPECT_LE(min, 3.0);
    ASSERT_EQ(w.imageScene->displayImages().size(), 1u);
    const CImgObj<unsigned char> &shown = *w.imageScene->displayImages().front();
    int bright = 0;
    for (int i = 0; i < shown.count(); ++i)
        bright += shown.data()[i] > 128;
    EXPECT_GT(bright, width * height / 4) << "the background shows";
}
