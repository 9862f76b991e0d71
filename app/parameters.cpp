// Exchange of the processing parameters between the page controls and the
// members, and the start folder of the file dialogs.
#include "app/mainwindow.h"
#include "app/pages/pagecontrols.h"
#include "viewers/messageedit.h"

#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QSpinBox>

#include <cmath>

double shownValue(const QDoubleSpinBox *box, double v)
{
    if (std::isnan(v))
        return box->minimum();
    const double clamped = qBound(box->minimum(), v, box->maximum());
    return box->valueFromText(box->textFromValue(clamped));
}

void exchangeValue(QDoubleSpinBox *box, double &member, bool toFields)
{
    if (toFields) {
        if (box->value() != shownValue(box, member))
            member = box->value();
    } else if (box->value() != shownValue(box, member)) {
        box->setValue(member);
    }
}

void exchangeValue(QSpinBox *box, int &member, bool toFields)
{
    if (toFields)
        member = box->value();
    else if (box->value() != member)
        box->setValue(member);
}

namespace {

// An angle outside [min, max] brought into it by whole turns where that is
// possible; other values stay as they are.
double angleIntoRange(double v, double min, double max)
{
    if (!std::isfinite(v) || (v >= min && v <= max))
        return v;
    double w = std::fmod(v - min, 360.0);
    if (w < 0)
        w += 360.0;
    w += min;
    return (w >= min && w <= max) ? w : v;
}

} // namespace

void MainWindow::reportUnshownConstant(const QDoubleSpinBox *box, const QString &name, double member)
{
    const double shown = shownValue(box, member);
    if (shown == member || box->value() == shown)
        return;
    messageEdit->appendMessage(
        tr("%1: the value %2 cannot be shown exactly in its box (shown as %3); the value itself is kept.")
            .arg(name, QString::number(member, 'g', 15), locale.toString(shown, 'f', box->decimals())),
        Qt::black);
}

void MainWindow::syncParameters(bool toFields)
{
    // Setting a control runs its slot, and slots begin by taking the
    // controls into the members: while the members are being shown they are
    // the values in force, so that nested exchange is skipped.
    if (toFields && showingParameters_)
        return;
    const bool outer = !showingParameters_;
    if (!toFields)
        showingParameters_ = true;
    syncParameterRows(toFields);
    if (!toFields && outer)
        showingParameters_ = false;
}

void MainWindow::syncParameterRows(bool toFields)
{
    if (!toFields) {
        constants.rotationAxisAngle =
            angleIntoRange(constants.rotationAxisAngle, rotationAxisBox->minimum(), rotationAxisBox->maximum());
        reportUnshownConstant(wavelengthBox, tr("Wavelength"), constants.wavelength);
        reportUnshownConstant(pixelSizeBox, tr("Pixel Size"), constants.pixelSize);
        reportUnshownConstant(rotationAxisBox, tr("Rotation Axis At"), constants.rotationAxisAngle);
        reportUnshownConstant(tiltRelaxationBox, tr("Tilt Relaxation"), constants.tiltRelaxation);
    }
    exchangeValue(wavelengthBox, constants.wavelength, toFields);
    exchangeValue(pixelSizeBox, constants.pixelSize, toFields);
    exchangeValue(rotationAxisBox, constants.rotationAxisAngle, toFields);
    exchangeValue(tiltRelaxationBox, constants.tiltRelaxation, toFields);
    syncShiftPageParameters(toFields);
    syncPeakSearchPageParameters(toFields);
    syncMergingPageParameters(toFields);
    syncUnitCellPageParameters(toFields);
    syncRefinementPageParameters(toFields);
    syncViewControlPageParameters(toFields);
}

void MainWindow::rememberLastDirectory(const QString &path)
{
    if (path.isEmpty())
        return;
    series.workingDir = QFileInfo(path).absolutePath();
}
