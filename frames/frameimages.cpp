// Ownership of the float images of the frame file currently loaded.
#include "app/mainwindow.h"

#include "image/imgobj.h"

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
