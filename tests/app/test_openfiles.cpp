// Opening data: the dialog, drops on the window and the recent-series
// entries all end in one dispatcher that looks at the first file's suffix.
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "app/openfiles.h"
#include "support/gui/logreader.h"
#include "support/seriesproject.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"
#include "viewers/tabwidget.h"
#include "viewers/vexawidget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QDropEvent>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {
QString writeReflectionList(const QTemporaryDir &dir, const QString &name)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("1 1 0 0 0.10 0.00 0.00 1.0 100.0 ok\n"
            "2 0 1 0 0.00 0.10 0.00 1.0 200.0 ok\n"
            "3 0 0 1 0.00 0.00 0.10 1.0 300.0 ok\n");
    return path;
}

void drop(MainWindow &w, const QList<QUrl> &urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &event);
}
} // namespace

TEST(OpenFiles, KindByTheSuffixOfTheFirstFile)
{
    struct Case {
        QStringList files;
        OpenKind kind;
    };
    const Case cases[] = {
        {{}, OpenKind::Nothing},
        {{"/d/SCAN.VEXA"}, OpenKind::Project},
        {{"/d/Scan.Vexa"}, OpenKind::Project},
        {{"/d/cell.hkl.txt"}, OpenKind::ReflectionList},
        {{"/d/a.txt", "/d/b.vexa"}, OpenKind::ReflectionList},
        {{"/d/b.vexa", "/d/a.txt"}, OpenKind::Project},
        {{"/d/frame_001"}, OpenKind::Series},
        {{"/d/f1.tif", "/d/f2.tif"}, OpenKind::Series},
        {{"/d/f.dm3"}, OpenKind::Series},
        {{"/d/archive.vexa.bak"}, OpenKind::Series},
        {{""}, OpenKind::Series},
    };
    for (const Case &c : cases)
        EXPECT_EQ(openKindOf(c.files), c.kind) << c.files.join(',').toStdString();
}

// The program as a user starts it, with a project named on its command
// line and the settings store and cache folder of a user of its own: the
// arguments belong to the application object and open nothing (an open
// project would head the recent series of the settings file), nor do they
// end the program.
TEST(OpenFiles, ArgumentsOnTheCommandLineOpenNothing)
{
    QTemporaryDir dir;
    SyntheticSeries series;
    SyntheticSeriesSpec spec;
    spec.frameCount = 3;
    QString error;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("data")));
    ASSERT_TRUE(generateSeriesProject(spec, dir.filePath(QStringLiteral("data")), series, 0, &error))
        << error.toStdString();
    const QString config = dir.filePath(QStringLiteral("config"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), dir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(QFileInfo(series.projectPath).path());
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(TESRAP_PROGRAM),
                  {QFileInfo(series.projectPath).fileName(), series.projectPath, series.framePaths.first(),
                   QStringLiteral("--help")});
    ASSERT_TRUE(program.waitForStarted());
    // (an open of the project is committed to the settings file within a
    // tenth of a second of the start)
    EXPECT_FALSE(program.waitForFinished(3000)) << "the program ended with " << program.exitCode();
    program.kill();
    program.waitForFinished();

    const QSettings stored(config + QStringLiteral("/Vendrill/Tesrap.conf"), QSettings::IniFormat);
    EXPECT_EQ(stored.status(), QSettings::NoError);
    EXPECT_TRUE(stored.value(QStringLiteral("recentSeriesList")).toStringList().isEmpty())
        << stored.value(QStringLiteral("recentSeriesList")).toStringList().join(' ').toStdString();
    EXPECT_FALSE(stored.contains(QStringLiteral("workingDir")));
}

TEST(OpenFiles, ReflectionListGoesToTheRawViewAndLeavesTheSeries)
{
    QTemporaryDir dir;
    MainWindow w;
    w.series.frameFiles = QStringList{QStringLiteral("/elsewhere/f1.mrc")};
    const QString list = writeReflectionList(dir, QStringLiteral("cell.hkl.txt"));
    w.openFiles({list, dir.filePath(QStringLiteral("ignored.vexa"))});
    EXPECT_EQ(w.peaks.loadedReflections.size(), 3);
    EXPECT_EQ(w.view3DRaw->pointCount(), 3);
    EXPECT_EQ(w.tabWidget->currentIndex(), 1);
    EXPECT_EQ(w.series.workingDir, QDir(dir.path()).absolutePath());
    EXPECT_EQ(w.series.frameFiles, QStringList{QStringLiteral("/elsewhere/f1.mrc")});
    EXPECT_EQ(w.view3DMerged->pointCount(), 0);

    // The points take the size the "Size" box shows now.
    w.pointSizeBox->setValue(3.5);
    w.view3DRaw->setPointSizeRatio(1.0);
    w.openFiles({list});
    EXPECT_EQ(w.view3DRaw->pointSizeRatio(), 3.5);

    // A list that cannot be opened changes nothing but the folder.
    w.tabWidget->setCurrentIndex(0);
    w.openFiles({dir.filePath(QStringLiteral("missing.txt"))});
    EXPECT_EQ(w.peaks.loadedReflections.size(), 3);
    EXPECT_EQ(w.tabWidget->currentIndex(), 0);
}

TEST(OpenFiles, CancelledDialogChangesNothingAndTheDialogIsAskedRightly)
{
    MainWindow w;
    w.series.workingDir = QStringLiteral("/start/here");
    Dialogs::Request asked{};
    Dialogs::setAnswerer([&](const Dialogs::Request &r) {
        asked = r;
        return Dialogs::Answer{};
    });
    w.openAction->trigger();
    Dialogs::setAnswerer({});
    EXPECT_EQ(asked.kind, Dialogs::Request::OpenFiles);
    EXPECT_EQ(asked.title, QStringLiteral("Open Files"));
    EXPECT_EQ(asked.text, QStringLiteral("/start/here"));
    EXPECT_EQ(asked.filter, QStringLiteral("Vexa Project(*.vexa);;Images(*.dm3 *.mrc *.bmp *.jpg *.jpeg *.gif *.tif "
                                           "*.tiff *.png);;All Files (*.*)"));
    EXPECT_EQ(w.series.workingDir, QStringLiteral("/start/here"));
}

TEST(OpenFiles, DroppedImagesInNameOrderAndNonLocalUrlsGiveEmptyPaths)
{
    QTemporaryDir dir;
    MainWindow w;
    const QString list = writeReflectionList(dir, QStringLiteral("a.txt"));
    // The first file decides: a list first opens only the list.
    drop(w, {QUrl::fromLocalFile(list), QUrl::fromLocalFile(dir.filePath(QStringLiteral("b.vexa")))});
    EXPECT_EQ(w.view3DRaw->pointCount(), 3);

    const QStringList images{dir.filePath(QStringLiteral("f3.tif")), dir.filePath(QStringLiteral("f1.tif"))};
    drop(w, {QUrl::fromLocalFile(images[0]), QUrl(QStringLiteral("http://example.org/f2.tif")),
             QUrl::fromLocalFile(images[1])});
    EXPECT_EQ(w.series.frameFiles, (QStringList{QString(), images[1], images[0]}));

    // A drop without URLs does nothing.
    drop(w, {});
    EXPECT_EQ(w.series.frameFiles.size(), 3);
}

TEST(OpenFiles, RefusedWhileACommandRuns)
{
    QTemporaryDir dir;
    MainWindow w;
    w.series.workingDir = QStringLiteral("/start/here");
    const QString list = writeReflectionList(dir, QStringLiteral("a.txt"));
    {
        MainWindow::BusyScope busy(&w);
        w.openFiles({list});
        drop(w, {QUrl::fromLocalFile(list)});
        w.recentSeriesActions[0]->setData(QStringList{list});
        w.recentSeriesActions[0]->trigger();
        EXPECT_FALSE(w.statusBar()->currentMessage().isEmpty());
    }
    EXPECT_EQ(w.series.workingDir, QStringLiteral("/start/here"));
    EXPECT_EQ(w.view3DRaw->pointCount(), 0);
    // Afterwards the same recent entry opens.
    w.recentSeriesActions[0]->trigger();
    EXPECT_EQ(w.view3DRaw->pointCount(), 3);
}
