// Command of viewers/textdatawidget.cpp (no core: the pixel values of the frame shown).
// The "Text Data" dock with the pixel-value view.
#include "app/mainwindow.h"

#include "image/imgobj.h"
#include "viewers/originalimgscene.h"
#include "viewers/textdatawidget.h"

#include <QAction>
#include <QDockWidget>
#include <QMenu>

void MainWindow::createTextDataDock()
{
    textDataWidget = new TextDataWidget(nullptr);
    // The view reads the shown frame and its display image from where they
    // are kept, only when it builds its grid, and copies only the block it
    // shows: nothing is copied for a frame step while the dock is hidden.
    textDataWidget->setImageSource([this] {
        TextDataWidget::Images images;
        const int index = imageScene != nullptr ? imageScene->currentIndex() : -1;
        if (index < 0)
            return images;
        const std::size_t i = static_cast<std::size_t>(index);
        const std::vector<CImgObj<unsigned char> *> &display = imageScene->displayImages();
        if (i < series.frameImages.size() && i < display.size()) {
            images.floatImage = series.frameImages[i];
            images.displayImage = display[i];
        }
        return images;
    });
    textDataDock = new QDockWidget(tr("Text Data"), this);
    textDataDock->setObjectName(textDataDock->windowTitle());
    textDataDock->setAllowedAreas(Qt::AllDockWidgetAreas);
    textDataDock->setWidget(textDataWidget);
    addDockWidget(Qt::BottomDockWidgetArea, textDataDock);
    QAction *toggle = textDataDock->toggleViewAction();
    toggle->setIcon(QIcon(QStringLiteral(":/images/textdata.png")));
    toggle->setShortcut(QKeySequence(tr("Ctrl+T")));
    windowMenu->addAction(toggle);
}
