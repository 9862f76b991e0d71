// Command of frames/hotpixelfile.cpp, frames/peaklistfile.cpp and
// frames/shiftunitcell.cpp: the window loads and saves its side files (hot
// pixels, peak list, shift corrections, unit cell) and shows what they hold.
#include "app/mainwindow.h"

#include "crystal/peak3d.h"
#include "frames/hotpixelfile.h"
#include "frames/peaklistfile.h"
#include "frames/shiftdata.h"
#include "frames/sidefileio.h"
#include "frames/unitcelldata.h"
#include "viewers/messageedit.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QFile>
#include <QTableWidget>

// ------------------------------------------------------------ hot pixels

bool MainWindow::loadHotPixelFile(const QString &path)
{
    HotPixelFile file;
    if (!file.readHotPixelList(path)) {
        if (file.refused().isSet())
            messageEdit->appendMessage(MessageEdit::escaped(refusedValueMessage(path, file.refused())), Qt::red);
        return false;
    }
    series.hotPixels = file.positions();
    return true;
}

void MainWindow::loadHotPixels()
{
    const QString path = series.dataDir + QStringLiteral("/hotpixels.txt");
    if (loadHotPixelFile(path))
        messageEdit->appendMessage(tr("%L1 hot pixel positions loaded.").arg(series.hotPixels.size()), Qt::black);
    else
        messageEdit->appendMessage(tr("No hot pixel positions were loaded."), Qt::black);
    QApplication::processEvents();
}

// ------------------------------------------------------------ peak list

QString MainWindow::peakTagMaskString(int frame, int peak) const
{
    return peakTagMask(peaks.peakTags, frame, peak);
}

QList<int> MainWindow::peakTagsFromMaskString(const QString &text) const
{
    return peakTagsFromMask(text);
}

bool MainWindow::writePeakList(const QString &path)
{
    return saveFileWhole(path, formatPeakList(peaks.peaksPerFrame, peaks.peakTags));
}

int MainWindow::readPeakList(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.readAll();
    file.close();

    const PeakListScan scan = scanPeakList(text, [this](int value, int lineCount) {
        if (value == 0) {
            startProgress(lineCount / 1000, QStringLiteral("%p%"), false, 1);
        } else {
            setProgressValue(value);
            QApplication::processEvents();
        }
    });
    if (scan.end == PeakListScan::WrongFormat)
        messageEdit->appendMessage(tr("Wrong file format for peak list: %1").arg(MessageEdit::escaped(path)),
                                   Qt::red);
    if (scan.end == PeakListScan::Refused)
        messageEdit->appendMessage(MessageEdit::escaped(refusedValueMessage(path, scan.refused)), Qt::red);
    endProgress();
    if (scan.end == PeakListScan::NumberBreak || scan.end == PeakListScan::Refused || scan.entries.isEmpty())
        return 0;

    if (!peakListToFrames(scan.entries, series.frameFiles.size(), peaks.peaksPerFrame, peaks.peakTags)) {
        messageEdit->appendMessage(
            tr("This peak list file does not match the current vexa file in frame numbers."), Qt::red);
        return 0;
    }
    return 1;
}

// ------------------------------------------ shift corrections, unit cell

bool MainWindow::saveShiftFile(const QString &path)
{
    ShiftData data;
    data.setCentre(QPointF(shifts.beamCenterX, shifts.beamCenterY));
    data.setShifts(shifts.shiftCorrections);
    const bool written = data.write(path);
    if (written)
        rememberLastDirectory(path);
    return written;
}

int MainWindow::loadShiftFile(const QString &path)
{
    ShiftData data;
    if (!data.read(path)) {
        if (data.refused().isSet())
            messageEdit->appendMessage(MessageEdit::escaped(refusedValueMessage(path, data.refused())), Qt::red);
        return 0;
    }
    const QList<QPointF> fileShifts = data.getShifts();
    if (fileShifts.size() != series.frameFiles.size()) {
        messageEdit->appendMessage(tr("ED shift data is not used because the ED shift data is from %1 frames, "
                                      "while there are %2 frames in the current dataset.")
                                       .arg(fileShifts.size())
                                       .arg(series.frameFiles.size()),
                                   Qt::red);
        return 0;
    }
    shifts.beamCenterX = data.getCentre().x();
    shifts.beamCenterY = data.getCentre().y();
    beamCenterXBox->setValue(shifts.beamCenterX);
    beamCenterYBox->setValue(shifts.beamCenterY);
    shifts.shiftCorrections = fileShifts;
    fillShiftTable();
    return 1;
}

void MainWindow::fillShiftTable()
{
    shiftTable->setUpdatesEnabled(false);
    shiftTable->clearContents();
    shiftTable->setRowCount(0);
    for (const QPointF &shift : qAsConst(shifts.shiftCorrections))
        appendShiftTableRow(shift);
    shiftTable->setUpdatesEnabled(true);
}

void MainWindow::appendShiftTableRow(const QPointF &shift)
{
    const int row = shiftTable->rowCount();
    shiftTable->insertRow(row);
    const double values[2] = {shift.x(), shift.y()};
    for (int column = 0; column < 2; ++column) {
        auto *item = new QTableWidgetItem(QStringLiteral("%L1").arg(values[column], 0, 'f', 2));
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        shiftTable->setItem(row, column, item);
    }
}

bool MainWindow::saveUnitCellFile(const QString &path)
{
    if (cell.unitCellBasis.size() != 3 || path.isEmpty())
        return false;
    UnitCellData data;
    data.setBasis(cell.unitCellBasis);
    const bool written = data.write(path);
    if (written)
        rememberLastDirectory(path);
    return written;
}

QList<Vec3D> MainWindow::loadUnitCellFile(const QString &path)
{
    UnitCellData data;
    if (!data.read(path)) {
        if (data.refused().isSet())
            messageEdit->appendMessage(MessageEdit::escaped(refusedValueMessage(path, data.refused())), Qt::red);
        return QList<Vec3D>();
    }
    return data.getBasis();
}
