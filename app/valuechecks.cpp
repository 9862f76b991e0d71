// Values that would make a command meaningless (a radius of 0, a range
// whose minimum is above its maximum, a wavelength of 0) are refused before
// the command starts: one red line names the box, and nothing is computed
// or written.
#include "app/mainwindow.h"

#include "viewers/messageedit.h"

#include <QDoubleSpinBox>

bool MainWindow::refuseUnlessPositive(const QString &command, const QDoubleSpinBox *box, const QString &boxName)
{
    if (box->value() > 0)
        return false;
    messageEdit->appendMessage(tr("%1 refused: \"%2\" is %3; it must be greater than 0.")
                                   .arg(command, boxName, locale.toString(box->value(), 'g', 6)),
                               Qt::red);
    return true;
}

bool MainWindow::refuseReversedRange(const QString &command, const QDoubleSpinBox *low, const QDoubleSpinBox *high,
                                     const QString &rangeName)
{
    if (low->value() <= high->value())
        return false;
    messageEdit->appendMessage(tr("%1 refused: in \"%2\" the minimum (%3) is above the maximum (%4).")
                                   .arg(command, rangeName, locale.toString(low->value(), 'g', 6),
                                        locale.toString(high->value(), 'g', 6)),
                               Qt::red);
    return true;
}

bool MainWindow::refuseUnusableGeometry(const QString &command)
{
    return refuseUnlessPositive(command, wavelengthBox, tr("Wavelength")) ||
           refuseUnlessPositive(command, pixelSizeBox, tr("Pixel Size"));
}

bool MainWindow::refuseMeaninglessMergeValues(const QString &command)
{
    return refuseUnusableGeometry(command) ||
           refuseUnlessPositive(command, maxDistance2DBox, tr("Max. 2D Distance")) ||
           refuseReversedRange(command, dStarMinBox, dStarMaxBox, tr("Resolution Range")) ||
           refuseReversedRange(command, intensityMinBox, intensityMaxBox, tr("Intensity Range"));
}
