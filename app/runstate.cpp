// Run state of long commands: Run/Stop buttons, progress display, the time
// stamp of log lines and the busy guard.
#include "app/mainwindow.h"

#include "app/taskbarprogress.h"
#include "image/fft2dplan.h"
#include "viewers/messageedit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTime>
#include <QTimer>

QString MainWindow::timeStamp() const
{
    const QTime now = QTime::currentTime();
    return QString::asprintf("%02d:%02d:%02d", now.hour(), now.minute(), now.second());
}

void MainWindow::setButtonStatus(QPushButton *button, ButtonStatus status)
{
    if (button) {
        switch (status) {
        case Run:
            button->setText(tr("Run"));
            button->setIcon(QIcon(QStringLiteral(":/images/run.png")));
            break;
        case Stop:
            button->setText(tr("Stop"));
            button->setIcon(QIcon(QStringLiteral(":/images/stop.png")));
            break;
        }
    }
    QApplication::processEvents();
}

void MainWindow::statusBarMessage(const QString &text)
{
    statusBar()->showMessage(text);
}

void MainWindow::startProgress(int maximum, const QString &format, bool taskbar, int minimum)
{
    progressBar->setUpdatesEnabled(true);
    progressBar->setRange(minimum, maximum);
    progressBar->setFormat(format);
    progressBar->setValue(minimum);
    progressBar->show();
    if (taskbar) {
        taskbarButton_->setWindow(windowHandle());
        TaskbarProgress *progress = taskbarButton_->progress();
        progress->setRange(minimum, maximum);
        progress->setValue(minimum);
        progress->show();
    }
}

void MainWindow::setProgressValue(int value, bool paint)
{
    // A progress bar repaints itself at once whenever its text changes,
    // which costs a frame loop more than its frame; here the new value is
    // painted with the window's next paint instead, or, when paint is
    // false, with the next value that is painted (or the end of the
    // progress): the value is set and signalled either way.
    progressBar->setUpdatesEnabled(false);
    progressBar->setValue(value);
    if (paint)
        progressBar->setUpdatesEnabled(true);
    TaskbarProgress *progress = taskbarButton_->progress();
    if (progress->isVisible())
        progress->setValue(value);
}

void MainWindow::pumpProgress(int value)
{
    const bool pump = !sinceProgressPump_.isValid() || sinceProgressPump_.elapsed() >= kProgressPumpInterval;
    setProgressValue(value, pump);
    if (!pump)
        return;
    QApplication::processEvents();
    sinceProgressPump_.start();
}

void MainWindow::endProgress()
{
    progressBar->setUpdatesEnabled(true);
    progressBar->hide();
    taskbarButton_->progress()->hide();
}

bool MainWindow::refuseWhileBusy()
{
    if (!isBusy())
        return false;
    if (runningCommand_.isEmpty()) {
        statusBarMessage(tr("A command is running. Wait until it has finished, or stop it."));
    } else {
        QString running = runningCommand_;
        running[0] = running[0].toUpper();
        statusBarMessage(tr("%1 is running. Wait until it has finished, or stop it.").arg(running));
    }
    return true;
}

bool MainWindow::refuseWhileBusy(const QString &request)
{
    if (!refuseWhileBusy())
        return false;
    const QString running = runningCommand_.isEmpty() ? tr("a command") : runningCommand_;
    messageEdit->appendMessage(
        tr("%1 was refused: %2 is running. Wait until it has finished, or stop it.").arg(request, running),
        Qt::red);
    return true;
}

MainWindow::BusyScope::BusyScope(MainWindow *window, const QString &command) : window_(window)
{
    if (window_->busyDepth_++ == 0) {
        window_->runningCommand_ = command;
        window_->fftPlanHold_ = std::make_unique<FftPlanHold>();
    }
}

MainWindow::BusyScope::~BusyScope()
{
    window_->releaseBusy();
}

void MainWindow::releaseBusy()
{
    if (--busyDepth_ == 0) {
        runningCommand_.clear();
        // (a plan measured while the command ran is taken by the next one)
        fftPlanHold_.reset();
        // (the survey of the frames that ended while the command ran)
        if (frameSurveyEndedWhileBusy_) {
            frameSurveyEndedWhileBusy_ = false;
            QTimer::singleShot(0, this, [this] { settleFrameSurvey(true); });
        }
        if (closePending_) {
            closePending_ = false;
            // Close from the event loop, after the command has returned.
            QTimer::singleShot(0, this, &QWidget::close);
        }
    }
}
