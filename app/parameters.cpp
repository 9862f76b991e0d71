// Exchange of the processing parameters between the page controls and the
// members, and the start folder of the file dialogs.
#include "app/mainwindow.h"

#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QSpinBox>

namespace {

// Member -> control only where they differ (setting a control emits its
// value-changed signal); control -> member always.
void exchange(QDoubleSpinBox *box, double &member, bool toFields)
{
    if (toFields)
        member = box->value();
    else if (box->value() != member)
        box->setValue(member);
}

} // namespace

void MainWindow::syncParameters(bool toFields)
{
    exchange(wavelengthBox, constants.wavelength, toFields);
    exchange(pixelSizeBox, constants.pixelSize, toFields);
    exchange(rotationAxisBox, constants.rotationAxisAngle, toFields);
    exchange(tiltRelaxationBox, constants.tiltRelaxation, toFields);
}

void MainWindow::rememberLastDirectory(const QString &path)
{
    if (path.isEmpty())
        return;
    series.workingDir = QFileInfo(path).absolutePath();
}
