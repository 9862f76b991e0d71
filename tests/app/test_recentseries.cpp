// Recent series: labels, the stored list and the File-menu entries.
#include "state/constants.h"
#include "app/mainwindow.h"
#include "app/recentseries.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QComboBox>
#include <QSlider>
#include <QSpinBox>
#include <QToolBar>

namespace {
void clearStore()
{
    QSettings(organizationName, applicationName).clear();
}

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
    texts = visibleRecentTexts(w);
    ASSERT_EQ(texts.size(), 20);
    EXPECT_EQ(texts[0], QStringLiteral("&1 run10.vexa"));
    EXPECT_EQ(texts[1], QStringLiteral("&2 run21.vexa"));
    EXPECT_EQ(texts[11], QStringLiteral("&12 run11.vexa"));
    EXPECT_EQ(texts[12], QStringLiteral("&13 run9.vexa"));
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

TEST(MainWindowMenus, FileMenuAndToolBarAtStart)
{
    clearStore();
    MainWindow w;
    EXPECT_EQ(w.toolBar->objectName(), QStringLiteral("ToolBar"));
    EXPECT_EQ(w.toolBar->windowTitle(), QStringLiteral("ToolBar"));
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
