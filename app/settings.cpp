// The settings store: window layout, dialog folder, 3D-view grid opacity and
// the peak-search parameters survive a restart.
#include "app/mainwindow.h"

#include "state/constants.h"
#include "viewers/messageedit.h"

#include <QDataStream>
#include <QDockWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {
// A stored value that does not convert to a number gives 0.
double storedDouble(const QSettings &settings, const QString &key, double fallback)
{
    const QVariant value = settings.value(key, fallback);
    bool ok = false;
    const double d = value.toDouble(&ok);
    return ok ? d : 0.0;
}

// The window's own rectangle (without frame) in the bytes saveGeometry
// made: magic number, version, frame rectangle, normal rectangle, screen,
// maximized and full-screen flags, and from version 3 on the screen width
// and the window's rectangle. False for a maximized or full-screen window
// or bytes of another form.
bool storedWindowRectangle(const QByteArray &geometry, QRect &rectangle)
{
    QDataStream stream(geometry);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    stream >> magic >> major >> minor;
    if (magic != 0x1D9D0CB || major < 1)
        return false;
    QRect frame, normal;
    qint32 screen = 0;
    quint8 maximized = 0, fullScreen = 0;
    stream >> frame >> normal >> screen >> maximized >> fullScreen;
    rectangle = normal;
    if (major >= 3) {
        qint32 screenWidth = 0;
        QRect own;
        stream >> screenWidth >> own;
        rectangle = own;
    }
    return stream.status() == QDataStream::Ok && !maximized && !fullScreen && rectangle.isValid();
}

} // namespace

void MainWindow::readSettings()
{
    QSettings settings(organizationName, applicationName);
    const QByteArray geometry = settings.value(QStringLiteral("geometry")).toByteArray();
    if (!restoreGeometry(geometry)) {
        useFirstStartLayout();
    } else {
        // restoreGeometry keeps room for a title bar it cannot see: without
        // a window manager the window would come back lower on every start.
        // The stored rectangle is taken as it is while a screen shows it.
        QRect stored;
        if (storedWindowRectangle(geometry, stored))
            for (const QScreen *screen : QGuiApplication::screens())
                if (screen->availableGeometry().contains(stored.topLeft())) {
                    setGeometry(stored);
                    break;
                }
    }
    restoreState(settings.value(QStringLiteral("windowState")).toByteArray(), 0);
    series.workingDir = settings.value(QStringLiteral("workingDir"), QStringLiteral("./")).toString();

    settings.beginGroup(QStringLiteral("3DView"));
    params.canvasGridAlpha = storedDouble(settings, QStringLiteral("CanvasGridAlpha"), 0.05);
    settings.endGroup();

    settings.beginGroup(QStringLiteral("PeakSearch"));
    params.peakRadius = storedDouble(settings, QStringLiteral("PeakRadius"), 5);
    params.backgroundRadius = storedDouble(settings, QStringLiteral("BackgroundAveragingRadius"), 10);
    // (a stored threshold is the user's when the mark beside it says so;
    // earlier builds stored the box on every close, most often the frames'
    // value of the last series, which must not stand for every series after)
    if (settings.contains(QStringLiteral("PeakBGDiffThreshold")) &&
        settings.value(QStringLiteral("PeakBGDiffThresholdSetByUser"), false).toBool()) {
        params.peakThreshold =
            storedDouble(settings, QStringLiteral("PeakBGDiffThreshold"), peakThresholdWithoutSettings);
        frameDefaults.usersThreshold = params.peakThreshold;
    } else {
        params.peakThreshold = peakThresholdWithoutSettings;
    }
    params.integration2DRadius = storedDouble(settings, QStringLiteral("Peak2DIntegrationRadious"), 15);
    params.integration2DBackground = storedDouble(settings, QStringLiteral("Peak2DIntegrationBG"), 3);
    settings.endGroup();
}

int MainWindow::minimumUsefulDockWidth(const QDockWidget *dock) const
{
    if (dock == nullptr)
        return 0;
    if (dock == messageDock)
        return 40 * messageEdit->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const QWidget *content = dock->widget();
    return std::max(160, content ? content->minimumSizeHint().width() : 0);
}

void MainWindow::widenNarrowDocks()
{
    for (const Qt::DockWidgetArea area :
         {Qt::LeftDockWidgetArea, Qt::RightDockWidgetArea, Qt::TopDockWidgetArea, Qt::BottomDockWidgetArea}) {
        QList<QDockWidget *> docks;
        QList<int> widths, useful;
        for (QDockWidget *dock : findChildren<QDockWidget *>())
            if (dock->isVisible() && !dock->isFloating() && dockWidgetArea(dock) == area) {
                docks << dock;
                widths << dock->width();
                useful << minimumUsefulDockWidth(dock);
            }
        // What the narrow docks lack, the others give in proportion to what
        // they have beyond their own useful width (side by side at the top
        // and bottom; stacked at the sides, where one width serves all).
        int lacking = 0, spare = 0;
        for (int i = 0; i < docks.size(); ++i) {
            lacking += std::max(0, useful[i] - widths[i]);
            spare += std::max(0, widths[i] - useful[i]);
        }
        if (lacking == 0)
            continue;
        const bool sideBySide = area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea;
        const double share = sideBySide && spare > 0 ? std::min(1.0, double(lacking) / spare) : 0.0;
        QList<int> wanted;
        for (int i = 0; i < docks.size(); ++i)
            wanted << (widths[i] < useful[i] ? useful[i]
                                             : widths[i] - int(share * (widths[i] - useful[i])));
        resizeDocks(docks, wanted, Qt::Horizontal);
    }
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The restored layout is in place when the window first shows.
    if (!shownOnce_) {
        shownOnce_ = true;
        QTimer::singleShot(0, this, &MainWindow::widenNarrowDocks);
    }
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
    // (the threshold the user set, never one taken from the frames: without
    // one, none, and the next start takes the frames' value again)
    const double threshold = thresholdToStore();
    if (std::isfinite(threshold)) {
        settings.setValue(QStringLiteral("PeakBGDiffThreshold"), threshold);
        settings.setValue(QStringLiteral("PeakBGDiffThresholdSetByUser"), true);
    } else {
        settings.remove(QStringLiteral("PeakBGDiffThreshold"));
        settings.remove(QStringLiteral("PeakBGDiffThresholdSetByUser"));
    }
    settings.setValue(QStringLiteral("Peak2DIntegrationRadious"), params.integration2DRadius);
    settings.setValue(QStringLiteral("Peak2DIntegrationBG"), params.integration2DBackground);
    settings.endGroup();
}
