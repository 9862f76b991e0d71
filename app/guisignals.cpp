// The connections through which editing a processing control acts at once.
// They are made as the last step of construction and taken down around
// programmatic updates of those controls (connectGuiSignals(false), then
// connectGuiSignals(true)), so that such updates fire no slot.
#include "app/mainwindow.h"

#include "viewers/originalimgscene.h"

#include <QDoubleSpinBox>
#include <QTableWidget>

namespace {

template <typename Sender, typename Signal, typename Receiver, typename Slot>
void wire(bool connect, Sender *sender, Signal signal, Receiver *receiver, Slot slot)
{
    if (sender == nullptr)
        return;
    if (connect)
        QObject::connect(sender, signal, receiver, slot);
    else
        QObject::disconnect(sender, signal, receiver, slot);
}

} // namespace

void MainWindow::connectGuiSignals(bool connect)
{
    wire(connect, fileTable, &QTableWidget::itemSelectionChanged, this, &MainWindow::fileTableSelectionChanged);
    wire(connect, imageScene, &OriginalImgScene::selRectPosChanged, this, &MainWindow::selRectChanged);
    wire(connect, imageScene, &BaseImgScene::mouseMoving, this, &MainWindow::mouseMoving);
    using ValueChanged = void (QDoubleSpinBox::*)(double);
    wire(connect, contrastMinBox, static_cast<ValueChanged>(&QDoubleSpinBox::valueChanged), this,
         &MainWindow::refreshImageView);
    wire(connect, contrastMaxBox, static_cast<ValueChanged>(&QDoubleSpinBox::valueChanged), this,
         &MainWindow::refreshImageView);
}
