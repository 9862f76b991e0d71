// The "Intensity" dock with the rocking-curve plot.
#include "app/mainwindow.h"

#include <QAction>
#include <QDockWidget>
#include <QMenu>
#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_symbol.h>
#include <qwt_text.h>

// Builds the plot with its curve, grid and legend, then puts it into a dock at the bottom of the
// window. windowMenu must exist before this runs, as the dock's toggle action is added to it.
void MainWindow::createIntensityCurveDock()
{
    curvePlot = new QwtPlot();
    // Without automatic replotting, new curve data shows only after an explicit replot(), so
    // several changes can share one redraw.
    curvePlot->setAutoReplot(false);

    QwtText bottomTitle(tr("Frame No."), QwtText::AutoText);
    QFont titleFont = bottomTitle.font();
    titleFont.setPixelSize(12);
    titleFont.setWeight(75);
    bottomTitle.setFont(titleFont);
    curvePlot->setAxisTitle(QwtPlot::xBottom, bottomTitle);
    curvePlot->insertLegend(new QwtLegend(), QwtPlot::TopLegend);
    // The context menu is made of the actions added to the plot widget.
    curvePlot->setContextMenuPolicy(Qt::ActionsContextMenu);

    intensityCurve = new QwtPlotCurve(QStringLiteral("Point"));
    intensityCurve->setSymbol(new QwtSymbol(QwtSymbol::Cross, Qt::NoBrush, QPen(QColor(0xFF, 0, 0)), QSize(10, 10)));
    intensityCurve->setRenderHint(QwtPlotItem::RenderAntialiased, true);
    intensityCurve->setLegendAttribute(QwtPlotCurve::LegendShowLine, true);
    // Attaching hands the curve to the plot, which by default deletes its attached items along
    // with itself; the grid is handled alike.
    intensityCurve->attach(curvePlot);
    intensityCurve->setPen(QPen(QColor(0xFF, 0, 0), 1, Qt::SolidLine));

    curvePlot->setAxisTitle(QwtPlot::yLeft, QwtText(tr("<h4>Intensity</h4>"), QwtText::RichText));

    auto *grid = new QwtPlotGrid();
    grid->setMajorPen(QPen(QBrush(Qt::gray), 0, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin));
    grid->setAxes(QwtPlot::xBottom, QwtPlot::yRight);
    grid->attach(curvePlot);

    curvePlot->canvas()->setCursor(Qt::ArrowCursor);
    curvePlot->setMinimumHeight(100);

    curveDock = new QDockWidget(tr("Intensity"), this);
    // QMainWindow finds docks by object name when it saves and restores its layout.
    curveDock->setObjectName(curveDock->windowTitle());
    curveDock->setAllowedAreas(Qt::AllDockWidgetAreas);
    curveDock->setWidget(curvePlot);
    addDockWidget(Qt::BottomDockWidgetArea, curveDock);
    // The action belongs to the dock and follows its visibility, so no slot is needed to keep the
    // menu's check mark right.
    QAction *toggle = curveDock->toggleViewAction();
    toggle->setIcon(QIcon(QStringLiteral(":/images/ampphaxp.png")));
    toggle->setShortcut(QKeySequence(tr("Ctrl+P")));
    windowMenu->addAction(toggle);
}
