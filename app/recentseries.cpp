// Recent series: the list in the settings store and the File-menu entries.
#include "app/recentseries.h"

#include "state/constants.h"
#include "app/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {
const int maxRecentSeries = 20;
const QString recentListKey = QStringLiteral("recentSeriesList");
const QString recentFilesKey = QStringLiteral("recentSeriesFiles");
} // namespace

QString joinSeriesFiles(const QStringList &files)
{
    return files.join(QLatin1Char('|'));
}

QString seriesNamePattern(const QStringList &files)
{
    if (files.isEmpty())
        return QString();
    QStringList bases;
    int shortest = -1;
    for (const QString &file : files) {
        const QString base = QFileInfo(file).completeBaseName();
        bases << base;
        if (shortest < 0 || base.size() < shortest)
            shortest = base.size();
    }
    QString pattern(shortest, QLatin1Char('*'));
    for (int i = 0; i < shortest; ++i) {
        const QChar c = bases.first().at(i);
        bool same = true;
        for (const QString &base : bases)
            same = same && base.at(i) == c;
        if (same)
            pattern[i] = c;
    }
    return pattern + QLatin1Char('.') + QFileInfo(files.last()).suffix();
}

QList<QStringList> readRecentSeries(QSettings &settings)
{
    const QStringList joined = settings.value(recentListKey).toStringList();
    const QVariantList exact = settings.value(recentFilesKey).toList();
    QList<QStringList> series;
    for (int i = 0; i < joined.size(); ++i) {
        QStringList files;
        if (i < exact.size())
            files = exact.at(i).toStringList();
        if (files.isEmpty() || joinSeriesFiles(files) != joined.at(i))
            files = joined.at(i).split(QLatin1Char('|'), Qt::KeepEmptyParts, Qt::CaseSensitive);
        series << files;
    }
    return series;
}

void writeRecentSeries(QSettings &settings, const QList<QStringList> &series)
{
    QStringList joined;
    QVariantList exact;
    for (const QStringList &files : series) {
        joined << joinSeriesFiles(files);
        exact << QVariant(files);
    }
    settings.setValue(recentListKey, joined);
    settings.setValue(recentFilesKey, exact);
}

void MainWindow::setCurrentSeries(const QStringList &files)
{
    setWindowFilePath(seriesNamePattern(files));
    const QString entry = joinSeriesFiles(files);

    QSettings settings(organizationName, applicationName);
    QList<QStringList> series = readRecentSeries(settings);
    for (int i = series.size() - 1; i >= 0; --i) {
        if (joinSeriesFiles(series.at(i)) == entry)
            series.removeAt(i);
    }
    series.prepend(files);
    while (series.size() > maxRecentSeries)
        series.removeLast();
    writeRecentSeries(settings, series);

    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<MainWindow *>(widget))
            window->updateRecentFileActions();
    }
}

void MainWindow::updateRecentFileActions()
{
    QSettings settings(organizationName, applicationName);
    const QList<QStringList> series = readRecentSeries(settings);
    const int n = qMin(series.size(), maxRecentSeries);
    for (int i = 0; i < n; ++i) {
        const QStringList &files = series.at(i);
        const QString pattern = seriesNamePattern(files);
        QAction *action = recentSeriesActions.at(i);
        action->setText(tr("&%1 %2").arg(QString::number(i + 1), pattern));
        const QString folder = files.isEmpty() ? QString() : QFileInfo(files.first()).absolutePath();
        action->setStatusTip(tr("Open %1 : %2 files").arg(folder + QLatin1Char('/') + pattern, QString::number(files.size())));
        action->setData(files);
        action->setVisible(true);
    }
    for (int i = n; i < recentSeriesActions.size(); ++i)
        recentSeriesActions.at(i)->setVisible(false);
    recentSeparatorAction->setVisible(n >= 1);
}
