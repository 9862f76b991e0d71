// A user's first minutes: start the program, open a project with File >
// Open, see its frames and file table, reopen it from the recent list after
// a restart, and drop image files onto the window to open them as a series.
#include "state/constants.h"
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "image/imgobj.h"
#include "support/gui/logreader.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"
#include "viewers/tabwidget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDropEvent>
#include <QDir>
#include <QMenu>
#include <QMimeData>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {
SyntheticSeriesSpec smallSeries()
{
    SyntheticSeriesSpec spec;
    // expectSeriesShown() spells out this 256 by 256 size again, so the two must change together.
    spec.width = spec.height = 256;
    spec.beamCentre = QPointF(128.25, 125.5);
    // The drop step below uses framePaths[4], so fewer than five frames would put that index out
    // of range.
    spec.frameCount = 6;
    spec.tiltStart = -1.5;
    spec.baseName = QStringLiteral("lysozyme_run2");
    return spec;
}

// Compares the whole text, including the & of the shortcut, and looks only at the menu's own
// actions, not inside submenus. Hidden actions match too, which is why visibility is checked
// separately for the recent entry.
QAction *fileMenuEntry(MainWindow &w, const QString &text)
{
    for (QAction *a : w.fileMenu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// The shown frame as the scene holds it: 8-bit, the size of the frame.
QSize shownFrameSize(MainWindow &w)
{
    const auto &images = w.imageScene->displayImages();
    // With no image the size is invalid (-1 by -1), so a comparison with the real frame size fails
    // instead of reading an absent image.
    if (images.empty())
        return QSize();
    const auto *image = images.at(static_cast<std::size_t>(w.imageScene->currentIndex()));
    return QSize(image->width(), image->height());
}

void expectSeriesShown(MainWindow &w, const QStringList &files)
{
    EXPECT_EQ(w.series.frameFiles.size(), files.size());
    // Stops before item(i, 0) is read from a row that does not exist. An ASSERT in a helper leaves
    // only the helper: the calling test goes on.
    ASSERT_EQ(w.fileTable->rowCount(), files.size());
    for (int i = 0; i < files.size(); ++i)
        EXPECT_EQ(w.fileTable->item(i, 0)->text(), QFileInfo(files[i]).fileName());
    EXPECT_EQ(w.tabWidget->currentIndex(), 0);
    EXPECT_TRUE(w.frameSpinBox->isEnabled());
    EXPECT_EQ(w.frameSpinBox->maximum(), files.size());
    EXPECT_EQ(shownFrameSize(w), QSize(256, 256));
    EXPECT_FALSE(w.series.frameImages.empty());
}
} // namespace

TEST(OpeningSession, OpenByDialogReopenFromRecentAfterRestartAndDropImages)
{
    // QSettings persist between runs, so recent entries left by an earlier run would shift the
    // slots checked below.
    QSettings(organizationName, applicationName).clear();
    QTemporaryDir dir;
    SyntheticSeries series;
    QString error;
    ASSERT_TRUE(generateSyntheticSeries(smallSeries(), dir.path(), series, &error)) << error.toStdString();

    {
        // The inner scope destroys this window before the second one is built; only the settings
        // and the files on disk carry over, as in a restart.
        MainWindow w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QString askedIn;
        Dialogs::setAnswerer([&](const Dialogs::Request &r) {
            askedIn = r.text;
            Dialogs::Answer answer;
            if (r.kind == Dialogs::Request::OpenFiles)
                answer.files << series.projectPath;
            return answer;
        });
        QAction *open = fileMenuEntry(w, QStringLiteral("&Open..."));
        ASSERT_NE(open, nullptr);
        // The checks follow without waiting for events, so the series has to be open when
        // trigger() returns.
        open->trigger();
        Dialogs::setAnswerer({});

        expectSeriesShown(w, series.framePaths);
        EXPECT_EQ(w.series.workingDir, QDir(dir.path()).absolutePath());
        EXPECT_DOUBLE_EQ(w.constants.wavelength, 0.0251);
        for (const LogLine &line : logLines(w.messageEdit))
            EXPECT_NE(line.colour, QColor(0xFF, 0, 0)) << line.text.toStdString();
        EXPECT_EQ(w.recentSeriesActions[0]->text(), QStringLiteral("&1 lysozyme_run2.vexa"));
        EXPECT_EQ(w.windowFilePath(), QStringLiteral("lysozyme_run2.vexa"));
        w.close();
    }

    MainWindow restarted;
    restarted.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&restarted));
    // Starting again must not reopen the last project by itself.
    EXPECT_TRUE(restarted.series.frameFiles.isEmpty());
    QAction *recent = fileMenuEntry(restarted, QStringLiteral("&1 lysozyme_run2.vexa"));
    ASSERT_NE(recent, nullptr);
    EXPECT_TRUE(recent->isVisible());
    // The count is of the files chosen, here the one project file, not of its six frames.
    EXPECT_EQ(recent->statusTip(),
              QStringLiteral("Open %1/lysozyme_run2.vexa : 1 files").arg(QDir(dir.path()).absolutePath()));
    recent->trigger();
    expectSeriesShown(restarted, series.framePaths);

    // Three frames dropped from a file manager in another order than their
    // names: the series takes them in the order of their names.
    const QStringList dropped{series.framePaths[4], series.framePaths[1], series.framePaths[2]};
    // The drag events keep only a pointer to this object, so it has to outlive both of them.
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString &f : dropped)
        urls << QUrl::fromLocalFile(f);
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&restarted, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent dropEvent(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&restarted, &dropEvent);
    // Indices 4, 1, 2 become 1, 2, 4, and these three replace the project's six frames rather than
    // joining them.
    const QStringList ordered{series.framePaths[1], series.framePaths[2], series.framePaths[4]};
    EXPECT_EQ(restarted.series.frameFiles, ordered);
    expectSeriesShown(restarted, ordered);
    // A series of images is not remembered; the project stays first.
    EXPECT_EQ(restarted.recentSeriesActions[0]->text(), QStringLiteral("&1 lysozyme_run2.vexa"));
    // The project was opened in both windows yet takes one slot, so reopening adds no duplicate.
    EXPECT_FALSE(restarted.recentSeriesActions[1]->isVisible());

    QDir().mkpath(QStringLiteral(TESRAP_ARTIFACT_DIR));
    restarted.grab().save(QStringLiteral(TESRAP_ARTIFACT_DIR) + QStringLiteral("/opening_session.png"));
    // A failed ASSERT returns before this line, so the clearing at the start is still needed.
    QSettings(organizationName, applicationName).clear();
}
