// The "Peak Table" tab and the "Intensity" dock: the table at start, its
// column actions, the copies of its cells, and the row click that plots the
// reflection's rocking curve with the sweep markers.
#include "app/mainwindow.h"
#include "support/gui/logreader.h"
#include "support/seriesproject.h"
#include "viewers/messageedit.h"
#include "viewers/tablemodel.h"
#include "viewers/tabwidget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_marker.h>

namespace {

Peak3D reflection(int id, int frame, double intensity)
{
    Peak3D r;
    r.id = id;
    r.frame = frame;
    r.intensity = intensity;
    return r;
}

// A series of n frames with chain k on the given frames (intensity 10 per
// frame number), and the table showing one reflection per chain.
void showChains(MainWindow &w, int n, const QList<QList<int>> &chainFrames)
{
    w.series.tiltSegmentStarts.clear();
    for (int i = 0; i < n; ++i)
        w.series.tiltSegmentStarts << false;
    w.peaks.reflectionChains.clear();
    QList<Peak3D> records;
    for (int k = 0; k < chainFrames.size(); ++k) {
        QList<Peak3D> chain;
        for (int f : chainFrames[k])
            chain << reflection(100 + f, f, 10.0 * f);
        w.peaks.reflectionChains << chain;
        records << reflection(k, chainFrames[k].first(), 1);
    }
    w.peaks.useIntensity2D = 0;
    w.fillPeak3DTable(records);
}

void clickRow(MainWindow &w, int row)
{
    w.tabWidget->setCurrentWidget(w.peakTableView);
    const QModelIndex index = w.peakTableView->model()->index(row, 7);
    const QRect rect = w.peakTableView->visualRect(index);
    QTest::mouseClick(w.peakTableView->viewport(), Qt::LeftButton, {}, rect.center());
}

QList<QPointF> curveSamples(const MainWindow &w)
{
    QList<QPointF> samples;
    for (size_t i = 0; i < w.intensityCurve->dataSize(); ++i)
        samples << w.intensityCurve->sample(int(i));
    return samples;
}

// Every shown column holds its header text and each of its cells whole:
// the item delegate elides a text wider than the cell less its margins.
void expectNothingCutShort(const MainWindow &w)
{
    const QTableView *view = w.peakTableView;
    const QAbstractItemModel *model = view->model();
    const QFontMetrics metrics(view->font());
    const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    for (int c = 0; c < model->columnCount(); ++c) {
        if (view->isColumnHidden(c))
            continue;
        EXPECT_GE(view->columnWidth(c), view->horizontalHeader()->sectionSizeHint(c))
            << "header " << model->headerData(c, Qt::Horizontal).toString().toStdString();
        for (int r = 0; r < model->rowCount(); ++r) {
            const QString text = model->data(model->index(r, c)).toString();
            ASSERT_LE(metrics.horizontalAdvance(text) + margin, view->columnWidth(c))
                << "\"" << text.toStdString() << "\" in column " << c;
        }
    }
}

// What the user has made of the table: hidden columns, widths of the
// shown ones, the header actions' states.
struct TableLayout
{
    QList<int> hidden;
    QMap<int, int> widths;
    QList<bool> checked, enabled;
    bool operator==(const TableLayout &o) const
    {
        return hidden == o.hidden && widths == o.widths && checked == o.checked && enabled == o.enabled;
    }
};

TableLayout layoutOf(const MainWindow &w)
{
    TableLayout l;
    for (int c = 0; c < 26; ++c) {
        if (w.peakTableView->isColumnHidden(c))
            l.hidden << c;
        else
            l.widths[c] = w.peakTableView->columnWidth(c);
    }
    for (const QAction *a : w.peakTableColumnActions) {
        l.checked << a->isChecked();
        l.enabled << a->isEnabled();
    }
    return l;
}

std::ostream &operator<<(std::ostream &out, const TableLayout &l)
{
    out << "hidden";
    for (int c : l.hidden)
        out << " " << c;
    out << "; widths";
    for (auto it = l.widths.cbegin(); it != l.widths.cend(); ++it)
        out << " " << it.key() << ":" << it.value();
    return out;
}

} // namespace

TEST(PeakTable, KeepsItsLayoutThroughFillsWithAndWithoutRows)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SyntheticSeriesSpec spec;
    spec.baseName = QStringLiteral("table");
    spec.frameCount = 16;
    SyntheticSeries truth;
    QString error;
    ASSERT_TRUE(generateSeriesProject(spec, dir.path(), truth, TruePeakList | TrueShifts | TrueUnitCell, &error))
        << error.toStdString();
    MainWindow w;
    w.resize(1400, 1000);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.openFiles({truth.projectPath});
    ASSERT_TRUE(w.cell.ready());
    w.tabWidget->setCurrentWidget(w.peakTableView);

    // merged, not indexed yet: the index cells and the allowed mark are empty
    QTest::mouseClick(w.mergeButton, Qt::LeftButton);
    const int merged = w.peakTableModel->rowCount();
    ASSERT_GT(merged, 20);
    for (int r = 0; r < merged; ++r)
        for (int c : {1, 2, 3, 4, 5, 6, 24})
            ASSERT_EQ(w.peakTableModel->data(w.peakTableModel->index(r, c), Qt::DisplayRole).toString(), QString())
                << r << ", " << c;
    expectNothingCutShort(w);

    // the user hides "x'" and shows "k." from the header menu and drags
    // "Intensity" wider
    w.peakTableColumnActions[20]->trigger();
    w.peakTableColumnActions[2]->trigger();
    w.peakTableView->horizontalHeader()->resizeSection(7, 150);
    const TableLayout mine = layoutOf(w);
    ASSERT_TRUE(mine.hidden.contains(20));
    ASSERT_FALSE(mine.hidden.contains(2));
    ASSERT_TRUE(mine.hidden.contains(8));

    // a merge of a group that the intensity filter empties: no rows, the
    // same columns and the same layout
    const double minimum = w.intensityMinBox->value();
    w.intensityMinBox->setValue(w.intensityMinBox->maximum());
    QTest::mouseClick(w.mergeButton, Qt::LeftButton);
    EXPECT_EQ(w.peakTableModel->rowCount(), 0);
    EXPECT_EQ(w.peakTableView->model()->columnCount(), 26);
    EXPECT_EQ(layoutOf(w), mine);
    // and the actions still move their columns
    w.peakTableColumnActions[20]->trigger();
    EXPECT_FALSE(w.peakTableView->isColumnHidden(20));
    w.peakTableColumnActions[20]->trigger();
    EXPECT_TRUE(w.peakTableView->isColumnHidden(20));

    // rows again
    w.intensityMinBox->setValue(minimum);
    QTest::mouseClick(w.mergeButton, Qt::LeftButton);
    EXPECT_EQ(w.peakTableModel->rowCount(), merged);
    EXPECT_EQ(layoutOf(w), mine);

    // indexed: whole indices and allowed marks, nothing cut short
    w.selectionGroupTable->selectRow(0);
    QTest::mouseClick(w.indexButton, Qt::LeftButton);
    const int indexed = w.peakTableModel->rowCount();
    ASSERT_GT(indexed, 20);
    for (int r = 0; r < indexed; ++r) {
        bool ok = false;
        w.peakTableModel->data(w.peakTableModel->index(r, 4), Qt::DisplayRole).toString().toInt(&ok);
        EXPECT_TRUE(ok) << r;
        const QString allowed = w.peakTableModel->data(w.peakTableModel->index(r, 24), Qt::DisplayRole).toString();
        EXPECT_TRUE(allowed == QStringLiteral("1") || allowed == QStringLiteral("0")) << r;
    }
    expectNothingCutShort(w);
    EXPECT_EQ(w.peakTableView->columnWidth(7), 150);
    EXPECT_EQ(layoutOf(w).hidden, mine.hidden);
}

TEST(PeakTable, AtStartAndItsColumnActions)
{
    MainWindow w;
    ASSERT_EQ(w.tabWidget->count(), 4);
    EXPECT_EQ(w.tabWidget->widget(3), w.peakTableView);
    EXPECT_EQ(w.tabWidget->tabText(3), QStringLiteral("Peak Table"));
    ASSERT_EQ(w.peakTableModel->rowCount(), 1);
    ASSERT_EQ(w.peakTableModel->columnCount(), 26);
    // a reflection of zeros, its indices and allowed mark empty
    for (int c = 0; c < 26; ++c)
        EXPECT_EQ(w.peakTableModel->data(w.peakTableModel->index(0, c), Qt::DisplayRole).toString(),
                  (c >= 1 && c <= 6) || c == 24 ? QString() : QStringLiteral("0"))
            << c;
    EXPECT_EQ(w.peakTableModel->headerData(22, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("x\""));
    QList<int> hidden;
    for (int c = 0; c < 26; ++c)
        if (w.peakTableView->isColumnHidden(c))
            hidden << c;
    EXPECT_EQ(hidden, (QList<int>{1, 2, 3, 8, 12, 13, 14, 15}));
    // the widths of the layout, or the header text's where that is wider
    EXPECT_EQ(w.peakTableView->columnWidth(7), std::max(60, w.peakTableView->horizontalHeader()->sectionSizeHint(7)));
    EXPECT_EQ(w.peakTableView->columnWidth(0), std::max(50, w.peakTableView->horizontalHeader()->sectionSizeHint(0)));

    ASSERT_EQ(w.peakTableColumnActions.size(), 26);
    QList<int> fixed;
    for (int c = 0; c < 26; ++c) {
        if (!w.peakTableColumnActions[c]->isEnabled())
            fixed << c;
        EXPECT_EQ(w.peakTableColumnActions[c]->isChecked(), !w.peakTableView->isColumnHidden(c));
    }
    EXPECT_EQ(fixed, (QList<int>{4, 5, 6, 8, 12, 13, 15}));
    EXPECT_EQ(w.peakTableView->horizontalHeader()->actions(), w.peakTableColumnActions);

    w.peakTableColumnActions[20]->setChecked(false);
    EXPECT_TRUE(w.peakTableView->isColumnHidden(20));
    w.peakTableColumnActions[20]->setChecked(true);
    EXPECT_FALSE(w.peakTableView->isColumnHidden(20));
}

TEST(PeakTable, CopiesVisibleCellsOfTheSelectedRows)
{
    MainWindow w;
    QList<Peak3D> list{reflection(5, 0, 1234.5), reflection(6, 0, 7)};
    w.fillPeak3DTable(list);
    w.peakTableView->selectRow(1);
    w.peakTableView->selectionModel()->select(w.peakTableView->model()->index(0, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    for (int c = 8; c < 26; ++c)
        w.peakTableView->setColumnHidden(c, true);
    w.copySelectedRowsAction->trigger();
    const QString text = QApplication::clipboard()->text();
    const QStringList rows = text.split(QLatin1Char('\n'));
    ASSERT_EQ(rows.size(), 2) << text.toStdString();
    // (not indexed: the index cells are empty)
    EXPECT_EQ(rows[0], QStringLiteral("5\t\t\t\t1,234.5"));
    EXPECT_EQ(rows[1], QStringLiteral("6\t\t\t\t7.0"));

    // only hidden columns selected: the clipboard stays as it was
    QApplication::clipboard()->setText(QStringLiteral("before"));
    w.peakTableView->clearSelection();
    w.peakTableView->selectionModel()->select(w.peakTableView->model()->index(0, 12), QItemSelectionModel::Select);
    w.copySelectedReflectionsInPeakTable();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));

    // "Copy All" selects every row; a no-break group separator is dropped
    QLocale nbsp;
    for (QLocale::Language language : {QLocale::French, QLocale::Russian, QLocale::Czech, QLocale::Polish}) {
        if (QLocale(language).groupSeparator() == QChar(0x00A0))
            nbsp = QLocale(language);
    }
    ASSERT_EQ(nbsp.groupSeparator(), QChar(0x00A0));
    w.locale = nbsp;
    w.fillPeak3DTable(list);
    w.copyAllRowsAction->trigger();
    EXPECT_EQ(w.peakTableView->selectionModel()->selectedRows().size(), 2);
    const QString all = QApplication::clipboard()->text();
    EXPECT_FALSE(all.contains(QChar(0x00A0)));
    EXPECT_TRUE(all.startsWith(QStringLiteral("5\t\t\t\t1234") + nbsp.decimalPoint() + QLatin1Char('5')))
        << all.toStdString();
}

TEST(PeakTable, RowClickPlotsTheCurveWithSweepMarkers)
{
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // frames 10, 11, 12 (1-based); frame 11 starts a new sweep
    showChains(w, 20, {{9, 10, 11}, {2, 3}});
    w.series.tiltSegmentStarts[10] = true;
    clickRow(w, 0);
    EXPECT_EQ(curveSamples(w), (QList<QPointF>{QPointF(10, 90), QPointF(11, 100), QPointF(12, 110)}));
    EXPECT_EQ(w.intensityCurve->title().text(), QStringLiteral("Point"));
    ASSERT_EQ(w.curveMarkers.size(), 1);
    EXPECT_EQ(w.curveMarkers[0]->xValue(), 10.5);
    EXPECT_EQ(w.curveMarkers[0]->linePen().color(), QColor(Qt::darkCyan));
    EXPECT_EQ(w.curveMarkers[0]->linePen().style(), Qt::DashLine);

    // the second reflection takes the markers of the first away
    w.peaks.useIntensity2D = 1;
    clickRow(w, 1);
    EXPECT_EQ(curveSamples(w).size(), 2);
    EXPECT_TRUE(w.curveMarkers.isEmpty());
    EXPECT_EQ(w.intensityCurve->title().text(), QStringLiteral("2D Integration"));
    EXPECT_EQ(w.curvePlot->itemList(QwtPlotItem::Rtti_PlotMarker).size(), 0);

    // sorting the table does not mix up rows and reflections
    w.peakTableView->sortByColumn(11, Qt::DescendingOrder);  // frame 10 first
    w.peaks.useIntensity2D = 0;
    clickRow(w, 1);
    EXPECT_EQ(curveSamples(w).size(), 2);
}

TEST(PeakTable, StaleOrMissingChainsPlotNothing)
{
    MainWindow w;
    showChains(w, 20, {{9, 10, 11}});
    clickRow(w, 0);
    const QList<QPointF> shown = curveSamples(w);
    ASSERT_EQ(shown.size(), 3);
    w.messageEdit->clear();

    // a shorter series opened: the old chain names frames it lacks
    w.series.tiltSegmentStarts = {true, false, false, false};
    clickRow(w, 0);
    EXPECT_EQ(curveSamples(w), shown);
    const QList<LogLine> lines = logLines(w.messageEdit);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].text, QStringLiteral("Failed to retrieve data for reflection with ID: 0."));
    EXPECT_EQ(lines[0].colour, QColor(0xFF, 0, 0));

    // an id that names no chain; an ID cell that is no number
    w.fillPeak3DTable({reflection(7, 0, 1)});
    clickRow(w, 0);
    EXPECT_EQ(logTexts(w.messageEdit).last(), QStringLiteral("Failed to retrieve data for reflection with ID: 7."));
    w.peakTableModel->setTableData({{QString(), QStringLiteral("x")}});
    w.messageEdit->clear();
    w.updateCurveWindow(w.peakTableView->model()->index(0, 1));
    EXPECT_TRUE(logTexts(w.messageEdit).isEmpty());
    EXPECT_EQ(curveSamples(w), shown);
}

TEST(PeakTable, CurveCopiedAsTextAndAsPicture)
{
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // one sample (3, 12.5)
    w.series.tiltSegmentStarts = {false, false, false, false};
    w.peaks.reflectionChains = {{reflection(0, 2, 12.5)}};
    w.peaks.useIntensity2D = 0;
    w.fillPeak3DTable({reflection(0, 2, 12.5)});
    clickRow(w, 0);
    ASSERT_EQ(w.curvePlot->actions(), (QList<QAction *>{w.copyCurveDataAction, w.copyCurveWindowAction}));
    w.copyCurveDataAction->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("     3.0 \t       12.50\n\n"));

    // four digits before the point carry the group separator
    w.peaks.reflectionChains = {{reflection(0, 2, 1234.5)}};
    clickRow(w, 0);
    w.copyCurveDataAction->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("     3.0 \t    1,234.50\n\n"));

    QApplication::clipboard()->clear();
    w.copyCurveWindowAction->trigger();
    const QImage picture = QApplication::clipboard()->image();
    EXPECT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), w.curvePlot->size() * w.curvePlot->devicePixelRatioF());
}
