// Slots that follow the user's place in the window: the shown central tab,
// the open tool-box page; the clipboard picture of a tab and the about box.
#include "state/constants.h"
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "viewers/baseimgscene.h"
#include "viewers/baseimgview.h"
#include "viewers/tabwidget.h"
#include "viewers/vexawidget.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSlider>
#include <QSpinBox>
#include <QToolBox>

// The version the about box names.
static const char *const programVersion = "1.3.4";

// Runs with the index of the shown tab and sets the controls by the type of its widget. A null
// widget fails both casts and so takes both disabling branches, while the frame exports at the end
// depend on the series alone.
void MainWindow::updateControls(int tab)
{
    QWidget *w = tabWidget->widget(tab);
    auto *view = qobject_cast<BaseImgView *>(w);
    if (view) {
        zoomInAction->setEnabled(true);
        zoomOutAction->setEnabled(true);
        zoomCombo->setEnabled(true);
        paletteGroup->setEnabled(true);
        if (auto *scene = qobject_cast<BaseImgScene *>(view->scene())) {
            setImageIndexRange(series.frameFiles.size());
            // The slider is read after the range is set, so the index shown is the one it holds by
            // then.
            switchToImgIndex(frameSlider->value());
            // saving frames: one frame, or a series of two or more
            saveCurrentAction->setEnabled(series.frameFiles.size() >= 1);
            saveSeriesAction->setEnabled(series.frameFiles.size() >= 2);
            // an index outside the palettes checks none
            const int palette = scene->paletteIndex();
            for (int i = 0; i < paletteActions.size(); ++i)
                paletteActions[i]->setChecked(i == palette);
        }
        const double s = view->currentScale();
        int k = 0;
        // The scale is a floating-point number, so it is matched within 0.001 and the first match
        // wins: with a factor of 0.5 in the list, a scale of 0.5004 lies between 0.499 and 0.501
        // and selects it. Without a match k stays 0.
        for (std::size_t i = 0; i < zoomFactors.size(); ++i) {
            if (zoomFactors[i] - 0.001 <= s && s <= zoomFactors[i] + 0.001) {
                k = static_cast<int>(i);
                break;
            }
        }
        updateScale(k);
    } else {
        paletteGroup->setEnabled(false);
        zoomInAction->setEnabled(false);
        zoomOutAction->setEnabled(false);
        zoomCombo->setEnabled(false);
        frameSpinBox->setEnabled(false);
        frameSlider->setEnabled(false);
        saveCurrentAction->setEnabled(false);
        saveSeriesAction->setEnabled(false);
    }
    if (auto *vexa = qobject_cast<VexaWidget *>(w)) {
        // current3DView is kept when the user leaves for another kind of tab, so coming back to
        // the same 3D view skips the refresh, and only a different one reloads the controls.
        if (vexa != current3DView) {
            current3DView = vexa;
            update3DViewControls();
        }
        viewControlPage->setEnabled(true);
    } else {
        viewControlPage->setEnabled(false);
    }
    // the movie turns the 3D view shown
    exportMovieFramesAction->setEnabled(qobject_cast<VexaWidget *>(w) != nullptr);
    // the exports of the frames need a series
    const bool frames = !series.frameFiles.isEmpty();
    for (QAction *action : {exportScaledFramesAction, exportReciprocalVolumeAction, exportSmvAction})
        action->setEnabled(frames);
}

void MainWindow::toolBoxPageChanged(int index)
{
    // QToolBox reports -1 when no page is current; there is nothing to mark then.
    if (index == -1) {
        currentToolItem = -1;
        return;
    }
    // The old page is reset before the new one is marked, so the marked look wins if both are the
    // same index.
    toolBox->setItemIcon(currentToolItem, QIcon(QStringLiteral(":/images/arrowright4.png")));
    toolBox->setItemIcon(index, QIcon(QStringLiteral(":/images/arrowdown4.png")));
    setToolBoxItemBold(currentToolItem, false);
    setToolBoxItemBold(index, true);
    currentToolItem = index;
}

// QToolBox gives no public access to its title buttons, so they are found by class name and
// counted in child order. This order matches the pages as long as pages are appended.
void MainWindow::setToolBoxItemBold(int index, bool bold)
{
    int n = 0;
    for (QAbstractButton *button : toolBox->findChildren<QAbstractButton *>()) {
        if (qstrcmp(button->metaObject()->className(), "QToolBoxButton") != 0)
            continue;
        // The search also goes into the pages, but only title buttons raise n: for index 1 the
        // first is passed with n at 0 and the second is changed. An index of -1 matches no button
        // and changes nothing.
        if (n++ == index) {
            QFont font = button->font();
            // On the weight scale of Qt 5, 75 is bold and 50 is normal.
            font.setWeight(bold ? 75 : 50);
            button->setFont(font);
            return;
        }
    }
}

// An image tab is redrawn from its scene at the size of the image, whatever the zoom; a 3D view
// gives its frame buffer; another widget is grabbed as it looks.
void MainWindow::copyWindow()
{
    QWidget *w = tabWidget->currentWidget();
    if (auto *view = qobject_cast<BaseImgView *>(w)) {
        auto *scene = qobject_cast<BaseImgScene *>(view->scene());
        if (!scene)
            return;
        const QSize size = scene->currentImageSize();
        // A QImage without area is null and cannot be painted on, so the clipboard keeps what it
        // had.
        if (size.width() <= 0 || size.height() <= 0)
            return;
        QImage image(size, QImage::Format_RGB888);
        // A new QImage has undefined pixels, and keeping the aspect ratio can leave margins that
        // the scene does not cover; these stay black.
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        scene->render(&painter, QRectF(QPointF(0, 0), QSizeF(size)), scene->sceneRect(), Qt::KeepAspectRatio);
        // Painting ends here so that the pixels are final before the clipboard gets the image.
        painter.end();
        QGuiApplication::clipboard()->setImage(image);
        return;
    }
    if (auto *vexa = qobject_cast<VexaWidget *>(w)) {
        QGuiApplication::clipboard()->setImage(vexa->grabFrameBuffer(false));
        return;
    }
    if (w)
        copyWidgetToClipboard(w);
}

void MainWindow::copyWidgetToClipboard(QWidget *widget)
{
    QGuiApplication::clipboard()->setImage(widget->grab().toImage());
}

void MainWindow::about()
{
    // The two-argument arg() fills the places in one pass: each %1 gets the name, and a percent
    // sign inside the name is not substituted again.
    const QString text =
        tr("<h2>%1</h2>"
           "<p>Version: %2</p>"
           "<p>%1 turns rotation electron-diffraction frame series into unit cells, indexed reflections with "
           "their intensities and the input files of structure-solution programs.</p>"
           "<p>It is free software, distributed under the terms of the GNU General Public License, version 2 "
           "or later.</p>"
           "<p>%1 is built with an LGPL version of Qt and acknowledges the use of these libraries:</p>"
           "<ol>"
           "<li><a href=\"https://www.qt.io/\">Qt</a></li>"
           "<li><a href=\"https://fftw.org/\">FFTW</a></li>"
           "<li><a href=\"https://qwt.sourceforge.io/\">Qwt</a></li>"
           "<li><a href=\"https://github.com/devernay/cminpack\">cminpack</a></li>"
           "</ol>")
            .arg(applicationName, QString::fromLatin1(programVersion));
    Dialogs::about(this, tr("About %1").arg(applicationName), text, QStringLiteral(":/images/tesra.png"));
}

void MainWindow::switchLayoutDirection()
{
    // The direction is read from this window but set for the application, so the toggle relies on
    // the window following the application's direction.
    QApplication::setLayoutDirection(layoutDirection() == Qt::LeftToRight ? Qt::RightToLeft : Qt::LeftToRight);
}
