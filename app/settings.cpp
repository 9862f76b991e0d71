// The settings store: window layout, dialog folder, 3D-view grid opacity and
// the peak-search parameters survive a restart.
#include "app/mainwindow.h"

#include "state/constants.h"

#include <QDockWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

namespace {
// A stored value that does not convert to a number gives 0.
double storedDouble(const QSettings &settings, const QString &key, double fallback)
{
    const QVariant value = settings.value(key, fallback);
    bool ok = false;
    const double d = value.toDouble(&ok);
    return ok ? d : 0.0;
}
} // namespace

void MainWindow::readSettings()
{
    QSettings settings(organizationName, applicationName);
    if (!restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray()))
        useFirstStartLayout();
    restoreState(settings.value(QStringLiteral("windowState")).toByteArray(), 0);
    series.workingDir = settings.value(QStringLiteral("workingDir"), QStringLiteral("./")).toString();

    settings.beginGroup(QStringLiteral("3DView"));
    params.canvasGridAlpha = storedDouble(settings, QStringLiteral("CanvasGridAlpha"), 0.05);
    settings.endGroup();

    settings.beginGroup(QStringLiteral("PeakSearch"));
    params.peakRadius = storedDouble(settings, QStringLiteral("PeakRadius"), 5);
    params.backgroundRadius = storedDouble(settings, QStringLiteral("BackgroundAveragingRadius"), 10);
    params.peakThreshold = storedDouble(settings, QStringLiteral("PeakBGDiffThreshold"), 1);
    params.integration2DRadius = storedDouble(settings, QStringLiteral("Peak2DIntegrationRadious"), 15);
    params.integration2DBackground = storedDouble(settings, QStringLiteral("Peak2DIntegrationBG"), 3);
    settings.endGroup();
}

// Without a stored layout the window would take the size its docks ask for,
// which leaves the frame view a strip: take most of the screen instead and
// give the bottom docks a third of the height.
void MainWindow::useFirstStartLayout()
{
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QSize available = screen->availableGeometry().size();
        resize(available.width() * 85 / 100, available.height() * 85 / 100);
    }
    QList<QDockWidget *> bottom;
    for (QDockWidget *dock : {messageDock, curveDock, textDataDock})
        if (dock && dockWidgetArea(dock) == Qt::BottomDockWidgetArea)
            bottom << dock;
    if (!bottom.isEmpty())
        resizeDocks(bottom, QVector<int>(bottom.size(), height() / 3).toList(), Qt::Vertical);
}

void MainWindow::writeSettings()
{
    syncParameters(true);
    QSettings settings(organizationName, applicationName);
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("windowState"), saveState(0));
    settings.setValue(QStringLiteral("workingDir"), series.workingDir);

    settings.beginGroup(QStringLiteral("3DView"));
    settings.setValue(QStringLiteral("CanvasGridAlpha"), params.canvasGridAlpha);
    settings.endGroup();

    settings.beginGroup(QStringLiteral("PeakSearch"));
    settings.setValue(QStringLiteral("PeakRadius"), params.peakRadius);
    settings.setValue(QStringLiteral("BackgroundAveragingRadius"), params.backgroundRadius);
    settings.setValue(QStringLiteral("PeakBGDiffThreshold"), params.peakThreshold);
    settings.setValue(QStringLiteral("Peak2DIntegrationRadious"), params.integration2DRadius);
    settings.setValue(QStringLiteral("Peak2DIntegrationBG"), params.integration2DBackground);
    settings.endGroup();
}
