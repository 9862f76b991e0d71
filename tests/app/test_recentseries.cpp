// Recent series: labels, the stored list and the File-menu entries.
#include "state/constants.h"
#include "app/mainwindow.h"
#include "app/recentseries.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QComboBox>
#include <QSlider>
#include <QSpinBox>
#include <QToolBar>

#include <tuple>

#include <sys/stat.h>

namespace {
// Drives MainWindow objects through setCurrentSeries() and compares the entries of the File menu
// with what the application's settings hold. The helpers give separate views of that state: the
// texts of the visible actions, and the two keys as a copy of the settings file has them. The
// tests share one settings store, so those that build a window empty it first, because a new
// window takes its list from there. Writing to the disk may lag behind the settings objects, so
// finishRecentSeriesWrites() has to run before the file itself is looked at.
void clearStore()
{
    QSettings(organizationName, applicationName).clear();
}

QString settingsFilePath()
{
    return QSettings(organizationName, applicationName).fileName();
}

// The two keys as the settings file on the disk holds them, read from a
// copy (a QSettings object of the process would see what is set but not yet
// written).
struct StoredOnDisk
{
    // One string per series, its paths joined with "|". A path that itself holds a "|" reads like
    // two paths here.
    QStringList joined;
    // The same series in the same order, each as a list of its own, so no path has to be split.
    QList<QStringList> exact;
};
StoredOnDisk storedOnDisk()
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("copy.ini"));
    // If there is nothing to copy, the read below finds no keys and both lists stay empty, which
    // shows up as a mismatch in the caller.
    QFile::copy(settingsFilePath(), copy);
    QSettings read(copy, QSettings::IniFormat);
    StoredOnDisk stored;
    stored.joined = read.value(QStringLiteral("recentSeriesList")).toStringList();
    // The outer value is a list of variants, so it is unpacked first and then each item is
    // converted to its string list.
    for (const QVariant &files : read.value(QStringLiteral("recentSeriesFiles")).toList())
        stored.exact << files.toStringList();
    return stored;
}

// Actions without an entry are hidden, not gone, so the filter gives the list as the menu shows
// it. QAction::isVisible() is the action's own flag, so this works for a window that was never
// shown.
QStringList visibleRecentTexts(const MainWindow &w)
{
    QStringList texts;
    for (QAction *a : w.recentSeriesActions)
        if (a->isVisible())
            texts << a->text();
    return texts;
}
} // namespace

TEST(RecentSeries, NamePattern)
{
    // A star replaces a character where the names differ: 001, 002 and 010 share the first 0 but
    // neither later digit, which gives 0**. Names of different length, such as a1.tif and a10.tif,
    // give the first name unchanged, and case counts as a difference.
    struct Case {
        QStringList files;
        QString pattern;
    } cases[] = {
        {{"/data/run12.vexa"}, "run12.vexa"},
        {{"/d/scan_001.tif", "/d/scan_002.tif", "/d/scan_010.tif"}, "scan_0**.tif"},
        {{"/d/a1.tif", "/d/a10.tif"}, "a1.tif"},
        {{"/data/a.tif", "/data/b.tif"}, "*.tif"},
        {{"/d/Scan1.mrc", "/d/scan1.mrc"}, "*can1.mrc"},
        {{"/d/x.tar.gz"}, "x.tar.gz"},
        {{}, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(seriesNamePattern(c.files), c.pattern) << c.files.join(",").toStdString();
    EXPECT_EQ(joinSeriesFiles({"/a/x.tif", "/a/y.tif"}), QStringLiteral("/a/x.tif|/a/y.tif"));
    EXPECT_EQ(joinSeriesFiles({}), QString());
}

TEST(RecentSeries, NewestFirstNoDuplicatesAtMostTwenty)
{
    clearStore();
    MainWindow w;
    EXPECT_TRUE(visibleRecentTexts(w).isEmpty());
    EXPECT_FALSE(w.recentSeparatorAction->isVisible());

    // 21 series are one more than the list holds, so the oldest has to drop out. arg(i) fills both
    // %1 places, so folder and file carry the same number.
    for (int i = 1; i <= 21; ++i)
        w.setCurrentSeries({QStringLiteral("/data/p%1/run%1.vexa").arg(i)});
    QStringList texts = visibleRecentTexts(w);
    ASSERT_EQ(texts.size(), 20);
    EXPECT_EQ(texts.first(), QStringLiteral("&1 run21.vexa"));
    EXPECT_EQ(texts.last(), QStringLiteral("&20 run2.vexa"));  // run1 dropped
    EXPECT_TRUE(w.recentSeparatorAction->isVisible());
    EXPECT_EQ(w.windowFilePath(), QStringLiteral("run21.vexa"));
    EXPECT_EQ(w.recentSeriesActions[0]->statusTip(), QStringLiteral("Open /data/p21/run21.vexa : 1 files"));
    EXPECT_EQ(w.recentSeriesActions[0]->data().toStringList(), QStringList{"/data/p21/run21.vexa"});

    // Reopening one moves it to the top, the others keep their order.
    w.setCurrentSeries({QStringLiteral("/data/p10/run10.vexa")});
    // Before this call run10 was at index 11 (21 - 10). Moving it to the front pushes run21 to
    // run11 down by one, so run11 lands on index 11, while run9 stays at index 12.
    texts = visibleRecentTexts(w);
    ASSERT_EQ(texts.size(), 20);
    EXPECT_EQ(texts[0], QStringLiteral("&1 run10.vexa"));
    EXPECT_EQ(texts[1], QStringLiteral("&2 run21.vexa"));
    EXPECT_EQ(texts[11], QStringLiteral("&12 run11.vexa"));
    EXPECT_EQ(texts[12], QStringLiteral("&13 run9.vexa"));
    // The limit applies to the stored list too, not just to the menu.
    EXPECT_EQ(QSettings(organizationName, applicationName).value("recentSeriesList").toStringList().size(), 20);

    // A second window shares the list.
    MainWindow other;
    EXPECT_EQ(visibleRecentTexts(other), texts);
    clearStore();
}

TEST(RecentSeries, StoredListsFromEarlierVersionsAndBarsInNames)
{
    clearStore();
    {
        // An entry of two images as earlier settings hold it, and more
        // than 20 entries.
        QStringList stored{"/data/a.tif|/data/b.tif"};
        for (int i = 0; i < 24; ++i)
            stored << QStringLiteral("/x/r%1.vexa").arg(i);
        // Only the joined key is written, so the two images of the first entry can come from
        // nothing but a split at the "|".
        QSettings(organizationName, applicationName).setValue("recentSeriesList", stored);
    }
    MainWindow w;
    EXPECT_EQ(visibleRecentTexts(w).size(), 20);
    EXPECT_EQ(w.recentSeriesActions[0]->text(), QStringLiteral("&1 *.tif"));
    EXPECT_EQ(w.recentSeriesActions[0]->statusTip(), QStringLiteral("Open /data/*.tif : 2 files"));
    EXPECT_EQ(w.recentSeriesActions[0]->data().toStringList(), (QStringList{"/data/a.tif", "/data/b.tif"}));

    // A "|" is legal in a file name on Linux: the series survives whole.
    const QString odd = QStringLiteral("/data/left|right.vexa");
    w.setCurrentSeries({odd});
    EXPECT_EQ(w.recentSeriesActions[0]->data().toStringList(), QStringList{odd});
    // A new window reads the list from the settings as a new start would. Splitting the joined
    // text would give "/data/left" and "right.vexa" here.
    MainWindow restarted;
    EXPECT_EQ(restarted.recentSeriesActions[0]->data().toStringList(), QStringList{odd});
    EXPECT_EQ(restarted.recentSeriesActions[1]->data().toStringList(), (QStringList{"/data/a.tif", "/data/b.tif"}));

    // Place markers in a path stay as they are in the texts.
    const QString marked = QStringLiteral("/data/%1 %2/run%1.vexa");
    w.setCurrentSeries({marked});
    EXPECT_EQ(w.recentSeriesActions[0]->text(), QStringLiteral("&1 run%1.vexa"));
    EXPECT_EQ(w.recentSeriesActions[0]->statusTip(), QStringLiteral("Open /data/%1 %2/run%1.vexa : 1 files"));
    EXPECT_EQ(QSettings(organizationName, applicationName).value("recentSeriesList").toStringList().size(), 20);
    clearStore();
}

TEST(RecentSeries, EveryWindowShowsTheListAtOnceAndTheFileHoldsItOnceWritten)
{
    clearStore();
    MainWindow writer;
    // Built while the list is still empty, so what it shows below came from the calls on writer
    // and not from its constructor.
    MainWindow other;
    const QString first = QStringLiteral("/data/p1/run1.vexa");
    const QString second = QStringLiteral("/data/left|right/run2.vexa");
    writer.setCurrentSeries({first});
    writer.setCurrentSeries({second});
    // The menus of both windows and every settings object of the process
    // have the new list before it is written.
    EXPECT_EQ(visibleRecentTexts(other), (QStringList{"&1 run2.vexa", "&2 run1.vexa"}));
    EXPECT_EQ(other.recentSeriesActions[0]->data().toStringList(), QStringList{second});
    EXPECT_EQ(QSettings(organizationName, applicationName).value("recentSeriesList").toStringList(),
              (QStringList{second, first}));

    finishRecentSeriesWrites();
    const StoredOnDisk stored = storedOnDisk();
    EXPECT_EQ(stored.joined, (QStringList{second, first}));
    EXPECT_EQ(stored.exact, (QList<QStringList>{{second}, {first}}));
    MainWindow restarted;
    EXPECT_EQ(visibleRecentTexts(restarted), visibleRecentTexts(other));
    clearStore();
}

TEST(RecentSeries, ReopeningTheNewestSeriesLeavesTheFileAsItWas)
{
    clearStore();
    MainWindow w;
    const QString older = QStringLiteral("/data/a/older.vexa");
    const QString newest = QStringLiteral("/data/b/newest.vexa");
    w.setCurrentSeries({older});
    w.setCurrentSeries({newest});
    finishRecentSeriesWrites();
    // Inode and modification time are taken along with the bytes, because rewriting the same list
    // would leave the content equal.
    const auto fileState = [] {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(settingsFilePath()).constData(), &st), 0);
        QFile file(settingsFilePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        // (every write replaces the file by a new one: a new inode)
        return std::make_tuple(st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, file.readAll());
    };
    // Taken after the pending writes are finished, so a late write of the first two series cannot
    // pass for one caused by the reopening.
    const auto before = fileState();

    w.setCurrentSeries({newest});
    finishRecentSeriesWrites();
    EXPECT_EQ(fileState(), before);
    EXPECT_EQ(w.windowFilePath(), QStringLiteral("newest.vexa"));
    EXPECT_EQ(visibleRecentTexts(w), (QStringList{"&1 newest.vexa", "&2 older.vexa"}));

    // An earlier one moves to the top: written again.
    w.setCurrentSeries({older});
    finishRecentSeriesWrites();
    EXPECT_NE(std::get<0>(fileState()), std::get<0>(before));
    EXPECT_EQ(storedOnDisk().joined, (QStringList{older, newest}));
    clearStore();
}

TEST(MainWindowMenus, FileMenuAndToolBarAtStart)
{
    clearStore();
    MainWindow w;
    EXPECT_EQ(w.toolBar->objectName(), QStringLiteral("ToolBar"));
    EXPECT_EQ(w.toolBar->windowTitle(), QStringLiteral("ToolBar"));
    // Hidden entries are left out, so last() is the last entry a user sees.
    QStringList shown;
    for (QAction *a : w.fileMenu->actions())
        if (a->isVisible())
            shown << (a->isSeparator() ? QStringLiteral("|") : a->text());
    EXPECT_EQ(shown.last(), QStringLiteral("E&xit"));
    EXPECT_TRUE(shown.contains(QStringLiteral("&Open...")));
    EXPECT_TRUE(w.selectionSizeActions[0]->isChecked());
    EXPECT_TRUE(w.paletteActions[0]->isChecked());
    EXPECT_EQ(w.zoomCombo->currentText(), QStringLiteral("100%"));
    QStringList zooms;
    for (int i = 0; i < w.zoomCombo->count(); ++i)
        zooms << w.zoomCombo->itemText(i);
    EXPECT_EQ(zooms, (QStringList{"12.5%", "25%", "50%", "100%", "200%", "400%", "800%"}));
    EXPECT_FALSE(w.frameSlider->isEnabled());
    EXPECT_FALSE(w.frameSpinBox->isEnabled());
    EXPECT_EQ(w.frameSlider->maximum(), 20);
}
