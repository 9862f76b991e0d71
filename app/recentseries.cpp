// Recent series: the list in the settings store and the File-menu entries.
#include "app/recentseries.h"

#include "state/constants.h"
#include "app/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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

namespace {

// True when the store holds exactly the list of series given, in both keys.
bool storedAlready(QSettings &settings, const QList<QStringList> &series)
{
    QStringList joined;
    for (const QStringList &files : series)
        joined << joinSeriesFiles(files);
    if (settings.value(recentListKey).toStringList() != joined)
        return false;
    const QVariant exact = settings.value(recentFilesKey);
    if (!exact.isValid())
        return false;
    const QVariantList lists = exact.toList();
    if (lists.size() != series.size())
        return false;
    for (int i = 0; i < lists.size(); ++i)
        if (lists.at(i).toStringList() != series.at(i))
            return false;
    return true;
}

// The recent list of the settings store, changed on the window's thread and
// committed to the settings file on a thread of its own.
//
// Every QSettings object of the process shares what was set through any of
// them but not yet written, so a list set here is what every window and
// every later read sees at once. Committing it means writing the whole file
// through a temporary file that is synced to the disk and renamed, which can
// take tens of milliseconds on a busy disk; the writer thread does that.
// The settings object of the window's thread never commits on its own (it
// would do so at the next turn of the event loop): it ignores its update
// requests, and is synced only when no commit is pending, so that the sync
// reads what another program may have written and writes nothing.
class RecentSeriesStore
{
public:
    static RecentSeriesStore &instance()
    {
        static RecentSeriesStore store;
        return store;
    }

    ~RecentSeriesStore() { finish(); }

    QList<QStringList> read()
    {
        if (!settings_)
            settings_ = std::make_unique<WindowSettings>();
        else if (!commitPending())
            settings_->sync();
        return readRecentSeries(*settings_);
    }

    // Sets the list (read() has made the settings object) and has it
    // committed; nothing is set when the store holds the list already.
    void write(const QList<QStringList> &series)
    {
        if (storedAlready(*settings_, series))
            return;
        writeRecentSeries(*settings_, series);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++requested_;
            if (!writer_.joinable())
                writer_ = std::thread([this] { commitAsRequested(); });
        }
        wake_.notify_one();
        if (!finishAtQuit_) {
            // (called by the application object's destructor)
            qAddPostRoutine(finishRecentSeriesWrites);
            finishAtQuit_ = true;
        }
    }

    // Waits for the commits requested so far and ends the writer thread.
    void finish()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (writer_.joinable())
            writer_.join();
        stopping_ = false;
        finishAtQuit_ = false;
        // (nothing is left to write: its destructor's sync only reads)
        settings_.reset();
    }

private:
    class WindowSettings : public QSettings
    {
    public:
        WindowSettings() : QSettings(::organizationName, ::applicationName) {}

    protected:
        bool event(QEvent *event) override
        {
            if (event->type() == QEvent::UpdateRequest)
                return true;  // the writer thread commits
            return QSettings::event(event);
        }
    };

    RecentSeriesStore() = default;

    bool commitPending()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return committed_ < requested_;
    }

    // The writer thread: each commit writes everything set before it was
    // asked for, so the file follows the window's changes in their order.
    void commitAsRequested()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || committed_ < requested_; });
            if (committed_ == requested_)
                return;
            const quint64 target = requested_;
            lock.unlock();
            {
                QSettings settings(organizationName, applicationName);
                settings.sync();
            }
            lock.lock();
            committed_ = target;
        }
    }

    std::unique_ptr<WindowSettings> settings_;
    std::mutex mutex_;
    std::condition_variable wake_;
    quint64 requested_ = 0;
    quint64 committed_ = 0;
    bool stopping_ = false;
    bool finishAtQuit_ = false;
    std::thread writer_;
};

} // namespace

void finishRecentSeriesWrites()
{
    RecentSeriesStore::instance().finish();
}

void MainWindow::setCurrentSeries(const QStringList &files)
{
    setWindowFilePath(seriesNamePattern(files));
    const QString entry = joinSeriesFiles(files);

    RecentSeriesStore &store = RecentSeriesStore::instance();
    QList<QStringList> series = store.read();
    for (int i = series.size() - 1; i >= 0; --i) {
        if (joinSeriesFiles(series.at(i)) == entry)
            series.removeAt(i);
    }
    series.prepend(files);
    while (series.size() > maxRecentSeries)
        series.removeLast();
    store.write(series);

    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<MainWindow *>(widget))
            window->showRecentSeries(series);
    }
}

void MainWindow::updateRecentFileActions()
{
    showRecentSeries(RecentSeriesStore::instance().read());
}

void MainWindow::showRecentSeries(const QList<QStringList> &series)
{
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
