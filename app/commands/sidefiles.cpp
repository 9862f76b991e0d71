// Command of frames/hotpixelfile.cpp, frames/peaklistfile.cpp and
// frames/shiftunitcell.cpp: the window loads and saves its side files (hot
// pixels, peak list, shift corrections, unit cell) and shows what they hold,
// also under names the user picks.
#include "app/mainwindow.h"

#include "state/constants.h"
#include "viewers/dialogs.h"
#include "crystal/peak3d.h"
#include "frames/hotpixelfile.h"
#include "frames/peaklistfile.h"
#include "frames/shiftdata.h"
#include "frames/sidefileio.h"
#include "frames/staletemporaries.h"
#include "frames/textlinefile.h"
#include "frames/unitcelldata.h"
#include "viewers/messageedit.h"
#include "viewers/vexawidget.h"

#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>

// ------------------------------------------------------------ hot pixels

// The red line of a side file that a reader refused, or that exists and
// could not be read at all.
static void logSideFileRefusal(MessageEdit *log, const QString &path, const RefusedValue &refused)
{
    // A refused value takes precedence over a general reason, because it points at the very entry
    // that stopped the reader. The return keeps the log to one red line per refused file.
    if (refused.isSet()) {
        log->appendMessage(MessageEdit::escaped(refusedValueMessage(path, refused)), Qt::red);
        return;
    }
    // (a pipe, a device, a file far too large for its kind: named as such)
    QString reason = TextLineFile::refusalReason(path);
    // The fallback text is for a file that is there and could not be read for no known reason.
    // With no reason and no file the string stays empty and nothing is logged, so an optional side
    // file that is simply absent stays quiet.
    if (reason.isEmpty() && QFileInfo::exists(path))
        reason = QStringLiteral("it cannot be read");
    if (!reason.isEmpty())
        log->appendMessage(MainWindow::tr("%1 is not used: %2.").arg(MessageEdit::escaped(path), reason), Qt::red);
}

// Returns true only after series.hotPixels was replaced by the positions of the file. On false the
// series keeps the positions it had, and the log line about the refusal was already written, so a
// caller need not explain it again.
bool MainWindow::loadHotPixelFile(const QString &path)
{
    HotPixelFile file;
    const bool read = file.readHotPixelList(path);
    // Reported before the result of the read is looked at, so the skipped lines are named even
    // when the file as a whole is then refused.
    for (const QPair<int, QString> &line : file.skippedLines())
        messageEdit->appendMessage(tr("%1: line %2 is not a hot pixel position (a running number, x and y) and is "
                                      "skipped: %3")
                                       .arg(MessageEdit::escaped(path))
                                       .arg(line.first)
                                       .arg(MessageEdit::escaped(line.second)),
                                   Qt::red);
    if (!read) {
        logSideFileRefusal(messageEdit, path, file.refused());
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
    // Lets the window paint the message before the caller goes on. It also delivers other pending
    // events, so slots can run at this point.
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

// The whole list is formatted in memory from peaks.peaksPerFrame and peaks.peakTags, so the tags
// must be up to date before the call; saveRawPeaks collects them from the groups first. The folder
// is swept before the write, so the sweep never meets a temporary file of this save.
bool MainWindow::writePeakList(const QString &path)
{
    sweepSaveFolder(path);
    return saveFileWhole(path, formatPeakList(peaks.peaksPerFrame, peaks.peakTags));
}

// Returns 1 when the file's peaks and tags have been put into peaks, and 0 otherwise: for a
// missing, refused, damaged, empty or mismatching file. It only fills the data; transforming the
// peaks, showing them and rebuilding their groups is left to the caller, which must also hold off
// other commands, as events are pumped during the scan.
int MainWindow::readPeakList(const QString &path)
{
    QByteArray text;
    QString reason;
    if (!readOutsideFile(path, peakListMaxBytes, QStringLiteral("peak list"), text, &reason)) {
        // Same rule as in logSideFileRefusal: a file that is not there and for which the reader
        // gave no reason is passed over without a message.
        if (reason.isEmpty() && QFileInfo::exists(path))
            reason = QStringLiteral("it cannot be read");
        if (!reason.isEmpty())
            messageEdit->appendMessage(MessageEdit::escaped(fileRefusalMessage(path, reason)), Qt::red);
        return 0;
    }

    // A list within the bound can still be more than the memory holds:
    // refused as a whole, with the window's peaks as they were.
    try {
        // The scan calls back with value 0 to open the progress bar, and with later values to move
        // it. The bar's range is the line count divided by 1000, so a list of 250,000 lines gives
        // 250 steps, one for each thousand lines.
        const PeakListScan scan = scanPeakList(text, [this](int value, int lineCount) {
            if (value == 0) {
                startProgress(lineCount / 1000, QStringLiteral("%p%"), false, 1);
            } else {
                // (painted at most every kProgressPumpInterval ms, as in the
                // other loops: a pump every thousand lines took about half of
                // the read of a hunt's peak list)
                pumpProgress(value);
            }
        });
        // A file that fails at any line is refused whole: peaks before a
        // damaged line are no surer than the line.
        if (scan.end == PeakListScan::WrongFormat)
            messageEdit->appendMessage(tr("Wrong file format for peak list: %1").arg(MessageEdit::escaped(path)),
                                       Qt::red);
        // A wrong format therefore gives two red lines, first the general one and then the refused
        // value; any other early end gives only this one.
        if (scan.end != PeakListScan::Complete)
            messageEdit->appendMessage(MessageEdit::escaped(refusedValueMessage(path, scan.refused)), Qt::red);
        // Closed before the returns below, so that neither a refused nor an empty list leaves the
        // progress bar standing. A complete scan without entries returns 0 with no message, and
        // the window's peaks stay.
        endProgress();
        if (scan.end != PeakListScan::Complete || scan.entries.isEmpty())
            return 0;

        // Sorts the flat entries into one list per frame, for as many frames as the series has
        // files. It fails when the frame numbers of the list do not suit that count.
        if (!peakListToFrames(scan.entries, series.frameFiles.size(), peaks.peaksPerFrame, peaks.peakTags)) {
            messageEdit->appendMessage(
                tr("This peak list file does not match the current vexa file in frame numbers."), Qt::red);
            return 0;
        }
    } catch (const std::bad_alloc &) {
        // The memory can run out during the scan, when the bar is still open, or in
        // peakListToFrames, after it was closed. endProgress therefore has to bear being called a
        // second time.
        endProgress();
        // Gives back the text of the file first, so that there is memory to build the message
        // with.
        text.clear();
        messageEdit->appendMessage(
            MessageEdit::escaped(fileRefusalMessage(path, QStringLiteral("there is not enough memory to read it"))),
            Qt::red);
        return 0;
    }
    return 1;
}

// Tells the user when a list stops before the last frame, as one from an unfinished search would.
// Only the empty frames at the end count; gaps between frames with peaks are not mentioned. With
// 10 frames and the last peaks at index 6, the message names frame 7 of 10 and 3 frames after it.
void MainWindow::notePeakListEnd()
{
    const int n = peaks.peaksPerFrame.size();
    int last = n - 1;
    while (last >= 0 && peaks.peaksPerFrame.at(last).isEmpty())
        --last;
    // Nothing to tell when no frame has a peak (last is -1, also for an empty list) or when the
    // last frame has one.
    if (last < 0 || last == n - 1)
        return;
    const int after = n - 1 - last;
    const QString name = MessageEdit::escaped(QFileInfo(series.frameFiles.value(last)).fileName());
    // Chained arg calls fill the lowest remaining number each time, so their order must follow the
    // numbers: the name is %3 in the first text and %4 in the second. It is inserted last in both,
    // so that a file name containing something like "%1" is not filled in by a later call.
    messageEdit->appendMessage(
        after == 1 ? tr("The peak list ends on frame %L1 of %L2 (%3): the last frame has no peak in it.")
                         .arg(last + 1)
                         .arg(n)
                         .arg(name)
                   : tr("The peak list ends on frame %L1 of %L2 (%4): the %L3 frames after it have no peaks in it.")
                         .arg(last + 1)
                         .arg(n)
                         .arg(after)
                         .arg(name),
        Qt::black);
}

// ------------------------------------------ shift corrections, unit cell

bool MainWindow::saveShiftFile(const QString &path)
{
    ShiftData data;
    data.setCentre(QPointF(shifts.beamCenterX, shifts.beamCenterY));
    data.setShifts(shifts.shiftCorrections);
    sweepSaveFolder(path);
    const bool written = data.write(path);
    // The folder is remembered only after a successful write, so a failed save does not change
    // where the next file dialog starts.
    if (written)
        rememberLastDirectory(path);
    return written;
}

// Returns 1 once the centre, the corrections, the two boxes and the table all hold the file's
// values. All checks come before the first assignment, so on 0 the window's shifts are as they
// were and the log says why where a reason is known.
int MainWindow::loadShiftFile(const QString &path)
{
    ShiftData data;
    const bool read = data.read(path);
    const QList<QPair<int, QString>> &skipped = data.skippedLines();
    // Names at most five of the ignored lines: with 8 of them, five are quoted and " and 3 more"
    // follows. This comes before the result of the read is tested, so it also appears for a
    // refused file.
    if (!skipped.isEmpty()) {
        QStringList named;
        for (int i = 0; i < skipped.size() && i < 5; ++i)
            named << tr("line %1 \"%2\"").arg(skipped.at(i).first).arg(MessageEdit::escaped(skipped.at(i).second));
        QString lines = named.join(QStringLiteral(", "));
        if (skipped.size() > 5)
            lines += tr(" and %1 more").arg(skipped.size() - 5);
        const QString shown = MessageEdit::escaped(path);
        // The arg call with several strings replaces all places in one pass. Text quoted from the
        // file may contain "%1" or "%2" and still appears as it is; this is why the count is
        // passed as a string too.
        messageEdit->appendMessage(
            skipped.size() == 1
                ? tr("1 line of %1 is not a shift line (a running number and the shift's x and y) and was ignored: "
                     "%2.")
                      .arg(shown, lines)
                : tr("%1 lines of %2 are not shift lines (a running number and the shift's x and y) and were "
                     "ignored: %3.")
                      .arg(QString::number(skipped.size()), shown, lines),
            Qt::black);
    }
    if (!read) {
        logSideFileRefusal(messageEdit, path, data.refused());
        return 0;
    }
    // The check writes its own message, so a plain return is enough here.
    if (!shiftCentreFitsFrames(path, data.getCentre(), data.centreLine()))
        return 0;
    const QList<QPointF> fileShifts = data.getShifts();
    // A correction belongs to a frame by its position in the list, so a list of another length
    // cannot be assigned to the frames and is refused whole, not cut or filled up.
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
    // Both coordinates are stored before either box is set: setValue emits valueChanged when the
    // value differs, and whatever listens should find x and y from the same file.
    beamCenterXBox->setValue(shifts.beamCenterX);
    beamCenterYBox->setValue(shifts.beamCenterY);
    shifts.shiftCorrections = fileShifts;
    fillShiftTable();
    return 1;
}

// Rebuilds the table from shifts.shiftCorrections, with row i for correction i. Call it after the
// list was replaced as a whole; appendShiftTableRow is the cheaper way to add a single row.
void MainWindow::fillShiftTable()
{
    // (the program's own rows ask for no frame: only the user's choice of a
    // row shows its frame)
    const QSignalBlocker blockTable(shiftTable);
    // Painting is held back until all rows are filled, and must be switched on again at the end,
    // or the table would stay frozen.
    shiftTable->setUpdatesEnabled(false);
    shiftTable->clearContents();
    shiftTable->setRowCount(0);
    // (all rows at once: one insertion for the table, not one a frame)
    shiftTable->setRowCount(shifts.shiftCorrections.size());
    for (int row = 0; row < shifts.shiftCorrections.size(); ++row)
        setShiftTableRow(row, shifts.shiftCorrections.at(row));
    shiftTable->setUpdatesEnabled(true);
}

// Adds a row to the table only; shifts.shiftCorrections is not touched, so the caller has to keep
// the two in step.
void MainWindow::appendShiftTableRow(const QPointF &shift)
{
    const QSignalBlocker blockTable(shiftTable);
    const int row = shiftTable->rowCount();
    shiftTable->insertRow(row);
    setShiftTableRow(row, shift);
}

// The row must exist already, and the table's signals should be blocked, since setItem reports a
// change; both callers see to this. The cells show two decimals (12.3456 appears as 12.35), while
// the full value stays in the list of corrections.
void MainWindow::setShiftTableRow(int row, const QPointF &shift)
{
    const double values[2] = {shift.x(), shift.y()};
    for (int column = 0; column < 2; ++column) {
        auto *item = new QTableWidgetItem(QStringLiteral("%L1").arg(values[column], 0, 'f', 2));
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The table takes ownership of the item and deletes the one it replaces.
        shiftTable->setItem(row, column, item);
    }
}

// Needs a basis of exactly three vectors and a path. False stands both for nothing to save and for
// a failed write, and no message is written here, so telling the user is up to the caller.
bool MainWindow::saveUnitCellFile(const QString &path)
{
    if (cell.unitCellBasis.size() != 3 || path.isEmpty())
        return false;
    UnitCellData data;
    data.setBasis(cell.unitCellBasis);
    sweepSaveFolder(path);
    const bool written = data.write(path);
    if (written)
        rememberLastDirectory(path);
    return written;
}

// Returns the basis without touching the window's cell. An empty list means that the file was
// refused, with the reason logged; callers test for three vectors before they use it.
QList<Vec3D> MainWindow::loadUnitCellFile(const QString &path)
{
    UnitCellData data;
    if (!data.read(path)) {
        logSideFileRefusal(messageEdit, path, data.refused());
        return QList<Vec3D>();
    }
    return data.getBasis();
}

// ------------------------------------------- files the user picks: the raw
// peak list and the unit cell ("Load..." and "Export..." of their pages)

namespace {

// The raw view's points are the shown peaks of the frames, in frame order.
bool rawViewShowsSeriesPeaks(const QList<Peak3D> &viewPeaks, const QList<QList<Peak3D>> &shown)
{
    // i runs through the view's points while the loops run through the frames, empty ones adding
    // nothing. Frames with 2, 0 and 3 peaks need exactly 5 points with the same ids and frames. A
    // view with too few points fails inside the loop, one with too many at the final comparison.
    int i = 0;
    for (const QList<Peak3D> &frame : shown) {
        for (const Peak3D &peak : frame) {
            if (i >= viewPeaks.size() || viewPeaks.at(i).id != peak.id || viewPeaks.at(i).frame != peak.frame)
                return false;
            ++i;
        }
    }
    return i == viewPeaks.size();
}

} // namespace

void MainWindow::loadRawPeaks()
{
    if (refuseWhileBusy())
        return;
    const QString path = Dialogs::getOpenFileName(this, tr("Load Raw Peaks"), series.workingDir,
                                                  tr("Peak List Files (*.%1);;All Files (*.*)").arg(peakListExtension));
    if (path.isEmpty())
        return;
    // The reader pumps events while it shows its progress.
    BusyScope busy(this, tr("loading a peak list"));
    if (!readPeakList(path))
        return;
    // The new peaks go through in this order: the note on where they end, the transformation to
    // 3D, the display, and last the groups, which are rebuilt from the tags that readPeakList has
    // just stored.
    notePeakListEnd();
    transformPeaksTo3D();
    showPeaksIn3D();
    buildPeakGroupsFromTags();
}

void MainWindow::saveRawPeaks()
{
    if (refuseWhileBusy())
        return;
    const QString path = Dialogs::getSaveFileName(this, tr("Export Raw Peaks"), series.workingDir,
                                                  tr("Peak List Files (*.%1);;All Files (*.*)").arg(peakListExtension));
    if (path.isEmpty())
        return;
    // Groups made by hand in the raw view are saved with the peaks, as long
    // as the view shows the peaks of the series (an opened reflection list
    // replaces them there; its groups are not the peaks' groups).
    if (rawViewShowsSeriesPeaks(view3DRaw->peaks(), peaks.shownPeaksPerFrame))
        collectPeakTagsFromGroups();
    else
        messageEdit->appendMessage(tr("The 3D View Raw does not show the peaks of the series: the peaks are saved "
                                      "with the groups they had when they were last shown."),
                                   Qt::black);
    // Comes after the groups were collected, because the tags are written from peaks.peakTags and
    // not from the view.
    if (writePeakList(path))
        messageEdit->appendMessage(
            tr("%1>List of raw peaks saved to %2").arg(timeStamp(), MessageEdit::escaped(path)), Qt::black);
    else
        messageEdit->appendMessage(
            tr("%1>Saving list of raw peaks to %2 failed.").arg(timeStamp(), MessageEdit::escaped(path)),
            QColor(0xFF, 0, 0));
}

void MainWindow::loadUnitCell()
{
    if (refuseWhileBusy())
        return;
    const QString path = Dialogs::getOpenFileName(this, tr("Load Unit Cell"), series.workingDir,
                                                  tr("Unit Cell Files (*.%1);;All Files (*.*)").arg(unitCellFileExtension));
    if (path.isEmpty())
        return;
    const QList<Vec3D> basis = loadUnitCellFile(path);
    // Covers the empty list of a refused file as well as a basis of another size. Returning here
    // leaves the current cell and a running "Test" as they are.
    if (basis.size() != 3) {
        messageEdit->appendMessage(
            tr("Error occured when loading %1 as unit cell data.").arg(MessageEdit::escaped(path)), QColor(0xFF, 0, 0));
        return;
    }
    // releasing "Test" reverts a previewed transformation first
    if (testCellButton->isChecked())
        testCellButton->setChecked(false);
    // The loaded basis goes in as the candidate and the doubt about an earlier cell is dropped
    // before updateUnitCell runs, so the update already works with the new values.
    cell.candidateBasis = basis;
    cell.doubtful = false;
    updateUnitCell();
    // Both 3D views are set alike, to a lattice range of one cell in each direction with its lines
    // shown, so that the loaded cell is visible at once.
    for (VexaWidget *view : {view3DMerged, view3DRaw}) {
        view->setLatticeRange(1, 1, 1);
        view->setShowLatticeLines(true);
    }
}

void MainWindow::exportUnitCell()
{
    if (refuseWhileBusy())
        return;
    const QString path = Dialogs::getSaveFileName(this, tr("Export Unit Cell Data to File"), series.workingDir,
                                                  tr("Unit Cell Files (*.%1);;All Files (*.*)").arg(unitCellFileExtension));
    if (path.isEmpty())
        return;
    // Speaks only on failure, and the same message serves a missing basis and a file that could
    // not be written.
    if (!saveUnitCellFile(path))
        messageEdit->appendMessage(tr("No unt cell data was saved."), QColor(0xFF, 0, 0));
}

// Returns false, with a red line, only when the frame size is known and the centre lies outside
// it. The line number serves the message alone.
bool MainWindow::shiftCentreFitsFrames(const QString &path, const QPointF &centre, int line)
{
    // The series' frame size, from its first frame when none was read yet.
    if (!firstFrameSize_.isValid() && !series.frameFiles.isEmpty()) {
        std::vector<CImgObj<float> *> images;
        FrameLoadNotes notes;
        // (an opening project shows this frame next: kept for it)
        if (loadFrameImages(images, series.frameFiles.first(), false, &notes))
            keepOpeningFirstFrame(images, notes);
    }
    // Asked again because the series may have no frames or its first frame may fail to load.
    // Without a size the centre cannot be judged, and the file is let through.
    if (!firstFrameSize_.isValid())
        return true;
    const double w = firstFrameSize_.width(), h = firstFrameSize_.height();
    // The lower edge belongs to the frame and the upper does not: with a width of 2048, 0 and
    // 2047.99 pass and 2048 is refused. A centre that is not a number fails these comparisons and
    // is refused as well.
    if (centre.x() >= 0 && centre.x() < w && centre.y() >= 0 && centre.y() < h)
        return true;
    messageEdit->appendMessage(tr("%1 is not used: line %2 gives the centre (%3, %4), which lies outside the frames "
                                  "of %5\u00D7%6 pixels.")
                                   .arg(MessageEdit::escaped(path))
                                   .arg(line)
                                   .arg(centre.x(), 0, 'f', 2)
                                   .arg(centre.y(), 0, 'f', 2)
                                   .arg(firstFrameSize_.width())
                                   .arg(firstFrameSize_.height()),
                               Qt::red);
    return false;
}

namespace {

// Names in a log line: the first few, and how many more.
QString someNames(const QStringList &names)
{
    // With 13 names, the first ten are listed and " and 3 more" is added, which keeps the log line
    // short in a crowded folder.
    const int shown = 10;
    QStringList escaped;
    for (int i = 0; i < names.size() && i < shown; ++i)
        escaped << MessageEdit::escaped(names.at(i));
    QString text = escaped.join(QStringLiteral(", "));
    if (names.size() > shown)
        text += MainWindow::tr(" and %1 more").arg(names.size() - shown);
    return text;
}

} // namespace

// Deletes the leftovers that are surely the program's own and only reports those whose names a
// user might have chosen. The folder then counts as swept, so later saves into it do not search it
// again.
void MainWindow::removeStaleTemporaries(const QString &folder, bool besideProject)
{
    if (folder.isEmpty())
        return;
    // The project's name is passed on only for the project's own folder, where leftovers may be
    // named after it.
    const StaleTemporaries found = staleTemporaryFiles(folder, besideProject ? series.projectName : QString());
    QStringList removed;
    // Only files that were really deleted reach the message; one that cannot be removed is left
    // without a word.
    for (const QString &name : found.ours)
        if (QFile::remove(folder + QLatin1Char('/') + name))
            removed << name;
    if (!removed.isEmpty()) {
        const QString where = besideProject ? tr("beside the project")
                                            : tr("from %1").arg(MessageEdit::escaped(QDir::toNativeSeparators(folder)));
        messageEdit->appendMessage(
            removed.size() == 1
                ? tr("1 temporary file of an interrupted save was removed %1: %2").arg(where, someNames(removed))
                : tr("%1 temporary files of interrupted saves were removed %2: %3")
                      .arg(QString::number(removed.size()), where, someNames(removed)),
            Qt::black);
    }
    if (!found.perhapsUsers.isEmpty())
        messageEdit->appendMessage(
            found.perhapsUsers.size() == 1
                ? tr("1 file beside the project has a name that interrupted saves of earlier versions left, but "
                     "that a user may give too: it was left as it is: %1")
                      .arg(someNames(found.perhapsUsers))
                : tr("%1 files beside the project have names that interrupted saves of earlier versions left, but "
                     "that a user may give too: they were left as they are: %2")
                      .arg(QString::number(found.perhapsUsers.size()), someNames(found.perhapsUsers)),
            Qt::black);
    // Recorded even when nothing was found or a removal failed. The path is cleaned as in
    // sweepSaveFolder, so "/data/run1/" and "/data/run1" count as the same folder.
    sweptSaveFolders_.insert(QDir::cleanPath(folder));
}

// Called before each save in this document, but searches a folder only once for this window. For
// "/data/run1/peaks" the folder is "/data/run1", or the whole path when isFolder is set.
void MainWindow::sweepSaveFolder(const QString &pathOrFolder, bool isFolder)
{
    if (pathOrFolder.isEmpty())
        return;
    const QString folder = QDir::cleanPath(isFolder ? QFileInfo(pathOrFolder).absoluteFilePath()
                                                    : QFileInfo(pathOrFolder).absolutePath());
    // A folder that does not exist yet is not recorded, so it is still swept at a later save, once
    // it is there.
    if (sweptSaveFolders_.contains(folder) || !QFileInfo(folder).isDir())
        return;
    removeStaleTemporaries(folder);
}
