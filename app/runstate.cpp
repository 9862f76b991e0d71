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
        window_->fftMeasurementPause_ = std::make_unique<FftMeasurementPause>();
    }
}

MainWindow::BusyScope::~BusyScope()
{
    window_->releaseBusy();
}

// The measured forward transform and inverse of a 1024 x 1024 frame take
// about 2.5 ms less than the estimated ones on one core; a frame of another
// size saves in proportion to its pixels.
double MainWindow::measuredPlansSavePerMegapixel = 2.5e-3;

void MainWindow::awaitFramePlans(int frames, int workers, const std::function<bool()> &keepWaiting)
{
    if (busyDepth_ != 1 || !fftPlanHold_ || series.frameImages.empty() || series.frameImages.front() == nullptr ||
        series.frameImages.front()->isEmpty())
        return;
    // (each worker searches its share of the frames)
    const CImgObj<float> &frame = *series.frameImages.front();
    const double megapixels = double(frame.width()) * double(frame.height()) / (1024.0 * 1024.0);
    const double saved = measuredPlansSavePerMegapixel * megapixels * double(frames) / double(std::max(1, workers));
    // (the hold is let go meanwhile, so that the plans measured are taken:
    // nothing has been transformed under it yet)
    fftPlanHold_.reset();
    ::awaitFramePlans(frame.width(), frame.height(), saved, [&keepWaiting] {
        QApplication::processEvents();
        return keepWaiting();
    });
    fftPlanHold_ = std::make_unique<FftPlanHold>();
}

void MainWindow::releaseBusy()
{
    if (--busyDepth_ == 0) {
        runningCommand_.clear();
        // (a plan measured while the command ran is taken by the next one,
        // and the measurements go on)
        fftPlanHold_.reset();
        fftMeasurementPause_.reset();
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
