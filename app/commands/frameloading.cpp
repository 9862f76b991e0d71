// Command of frames/frameloading.cpp: the window loads the frame file shown or
// processed, with its hot pixels repaired, and owns its float images.
#include "app/mainwindow.h"

#include "frames/frameloading.h"
#include "image/imgobj.h"
#include "viewers/messageedit.h"

#include <QFileInfo>

void MainWindow::releaseFrameImages()
{
    deleteFrameImages(series.frameImages);
}

void MainWindow::deleteFrameImages(std::vector<CImgObj<float> *> &images)
{
    for (CImgObj<float> *image : images)
        delete image;
    images.clear();
}

void MainWindow::hotPixelColumnsAndRows(std::vector<int> &xs, std::vector<int> &ys) const
{
    xs.clear();
    ys.clear();
    xs.reserve(std::size_t(series.hotPixels.size()));
    ys.reserve(std::size_t(series.hotPixels.size()));
    for (const QPoint &p : qAsConst(series.hotPixels)) {
        xs.push_back(p.x());
        ys.push_back(p.y());
    }
}

void MainWindow::logFrameLoadFailure(const QString &path, int status, const QString &reason)
{
    if (FrameLoadStatus(status) == FrameLoadStatus::OutOfMemory) {
        messageEdit->appendMessage(tr("Error: %1").arg(MessageEdit::escaped(reason)), Qt::red);
        return;
    }
    messageEdit->appendMessage(tr("%1: failed to load").arg(MessageEdit::escaped(QFileInfo(path).fileName())),
                               Qt::red);
    if (!reason.isEmpty())
        messageEdit->appendMessage(MessageEdit::escaped(reason), Qt::black);
}

bool MainWindow::loadFrameImages(std::vector<CImgObj<float> *> &images, const QString &path)
{
    std::vector<int> xs, ys;
    hotPixelColumnsAndRows(xs, ys);
    QString error;
    const FrameLoadStatus status = readFrameFile(path, xs, ys, images, &error);
    if (status == FrameLoadStatus::Loaded)
        return true;
    logFrameLoadFailure(path, int(status), error);
    return false;
}
