// Command of reciprocal/peakmerging.cpp (the rocking-curve data and fit).
// The "Intensity" dock with the rocking-curve plot.
#include "app/mainwindow.h"

#include "viewers/messageedit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDockWidget>
#include <QMenu>
#include <cmath>
#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_marker.h>
#include <qwt_symbol.h>
#include <qwt_text.h>

// Builds the dock with the rocking-curve plot, fills it with the intensities of one reflection
// over its frames, and copies it as text or as a picture. createIntensityCurveDock has to run
// before showPeakInCurve, which uses the plot and the curve without a null check, and after the
// copy actions and the window menu exist. The curve object is kept and given new samples for each
// reflection, while the vertical markers are deleted and made anew.
void MainWindow::createIntensityCurveDock()
{
    curvePlot = new QwtPlot();
    // Changes to the curve or its markers are not drawn by themselves; showPeakInCurve calls
    // replot() once when all of them are in place.
    curvePlot->setAutoReplot(false);

    QwtText bottomTitle(tr("Frame No."), QwtText::AutoText);
    QFont titleFont = bottomTitle.font();
    titleFont.setPixelSize(12);
    titleFont.setWeight(75);
    bottomTitle.setFont(titleFont);
    curvePlot->setAxisTitle(QwtPlot::xBottom, bottomTitle);
    curvePlot->insertLegend(new QwtLegend(), QwtPlot::TopLegend);
    curvePlot->setContextMenuPolicy(Qt::ActionsContextMenu);
    curvePlot->addAction(copyCurveDataAction);
    curvePlot->addAction(copyCurveWindowAction);

    intensityCurve = new QwtPlotCurve(QStringLiteral("Point"));
    // The curve takes ownership of the symbol, and the plot deletes the items attached to it, so
    // none of these is deleted here.
    intensityCurve->setSymbol(new QwtSymbol(QwtSymbol::Cross, Qt::NoBrush, QPen(QColor(0xFF, 0, 0)), QSize(10, 10)));
    intensityCurve->setRenderHint(QwtPlotItem::RenderAntialiased, true);
    intensityCurve->setLegendAttribute(QwtPlotCurve::LegendShowLine, true);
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
    // QMainWindow tells docks apart by object name when it saves and restores their layout.
    curveDock->setObjectName(curveDock->windowTitle());
    curveDock->setAllowedAreas(Qt::AllDockWidgetAreas);
    curveDock->setWidget(curvePlot);
    addDockWidget(Qt::BottomDockWidgetArea, curveDock);
    QAction *toggle = curveDock->toggleViewAction();
    toggle->setIcon(QIcon(QStringLiteral(":/images/ampphaxp.png")));
    toggle->setShortcut(QKeySequence(tr("Ctrl+P")));
    windowMenu->addAction(toggle);
}

bool MainWindow::showPeakInCurve(int nIndex)
{
    // Reflections loaded from a reflection file name chains of their own
    // that hold no peak: there is no rocking curve to show.
    if (nIndex >= 0 && nIndex < peaks.reflectionChains.size() && peaks.reflectionChains.at(nIndex).isEmpty()) {
        // Without this the plot would go on showing the curve of the reflection selected before.
        intensityCurve->setSamples(QVector<double>(), QVector<double>());
        for (QwtPlotMarker *marker : curveMarkers) {
            marker->detach();
            delete marker;
        }
        // The list holds plain pointers, so it must be emptied once its markers are deleted, or
        // the next call would delete them again.
        curveMarkers.clear();
        curvePlot->replot();
        messageEdit->appendMessage(
            tr("Reflection %L1 comes from a loaded reflection list, which has no rocking curves.").arg(nIndex),
            Qt::black);
        return false;
    }
    QVector<double> frames, intensities;
    bool known = getReflectionChainData(nIndex, frames, intensities);
    // A chain left from an earlier series may name frames this series does
    // not have; it is not plotted.
    const int frameCount = series.tiltSegmentStarts.size();
    // Stops at the first frame outside the series. Frame 12.3 gives index 11, which needs at least
    // 12 frames. The comparison is made in double, before any conversion to int, so huge values
    // and NaN are turned down too.
    for (int i = 0; known && i < frames.size(); ++i) {
        const double f = std::trunc(frames[i] - 1.0);
        known = f >= 0.0 && f < double(frameCount);
    }
    if (!known) {
        // This return comes before any change to the plot, so the earlier curve stays visible.
        messageEdit->appendMessage(tr("Failed to retrieve data for reflection with ID: %L1.").arg(nIndex), Qt::red);
        return false;
    }

    intensityCurve->setTitle(peaks.useIntensity2D ? QStringLiteral("2D Integration") : QStringLiteral("Point"));
    intensityCurve->setSamples(frames, intensities);

    for (QwtPlotMarker *marker : curveMarkers) {
        marker->detach();
        delete marker;
    }
    curveMarkers.clear();
    for (double x : frames) {
        // The index needs no check here, since the loop above has turned down any chain with a
        // frame outside the list.
        if (!series.tiltSegmentStarts.at(int(std::trunc(x - 1.0))))
            continue;
        auto *marker = new QwtPlotMarker(QString());
        marker->setLineStyle(QwtPlotMarker::VLine);
        // The line stands half a frame before the flagged one: for frame 12 it is drawn at 11.5,
        // between frames 11 and 12.
        marker->setXValue(x - 0.5);
        marker->setLinePen(QPen(QColor(Qt::darkCyan), 1, Qt::DashLine));
        marker->attach(curvePlot);
        curveMarkers.append(marker);
    }
    curvePlot->replot();
    return true;
}

void MainWindow::copyIntensityCurveData()
{
    if (!intensityCurve)
        return;
    QString text;
    const size_t n = intensityCurve->dataSize();
    for (size_t i = 0; i < n; ++i) {
        const QPointF sample = intensityCurve->sample(int(i));
        // The L in the placeholders formats numbers by the locale, so an intensity of 1234.5 is
        // copied as 1,234.50 under an English one.
        text += QStringLiteral("%L1 \t%L2\n").arg(sample.x(), 8, 'f', 1).arg(sample.y(), 12, 'f', 2);
    }
    // A curve without samples still replaces the clipboard's text, with this single newline.
    text += QLatin1Char('\n');
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void MainWindow::copyIntensityCurveWindow()
{
    if (curvePlot)
        copyWidgetToClipboard(curvePlot);
}
