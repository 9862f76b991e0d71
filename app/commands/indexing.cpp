// Command of reciprocal/indexing.cpp and reciprocal/indexingfiles.cpp.
// "Index Merged Peaks": indices of the merged reflections of the selected
// group, their classification into indexed, unindexed, on-edge and
// duplicated reflections, the indexed peaks on their frames, the result
// files and the reflection-condition reports.
#include "app/mainwindow.h"
#include "app/offwindow.h"
#include "state/numbertext.h"

#include "frames/sidefileio.h"
#include "reciprocal/indexing.h"
#include "reciprocal/indexingfiles.h"
#include "reciprocal/prediction.h"
#include "reciprocal/reflectionconditions.h"
#include "viewers/drawingpaused.h"
#include "viewers/messageedit.h"
#include "viewers/vexawidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <future>

namespace {

// The cursor and the button of a run, restored on every way out.
class IndexingRunGuard
{
public:
    // Starts the wait cursor and greys the button for as long as the object lives. The early
    // returns of runIndexing stand before it is made, so none of them needs to undo anything.
    explicit IndexingRunGuard(QPushButton *button) : button_(button)
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        button_->setEnabled(false);
    }
    ~IndexingRunGuard()
    {
        // Qt keeps override cursors on a stack: this takes off the one entry the constructor put
        // there, so the two calls must stay paired.
        QApplication::restoreOverrideCursor();
        button_->setEnabled(true);
    }
    // A copy would run the destructor a second time and take a cursor off the stack that this
    // object never set.
    IndexingRunGuard(const IndexingRunGuard &) = delete;
    IndexingRunGuard &operator=(const IndexingRunGuard &) = delete;

private:
    // Not owned: the button has to outlive the guard.
    QPushButton *button_;
};

// A peak whose frame is not one of the series'.
QString badPeakFrameMessage(int frame)
{
    return MainWindow::tr("Sorting peak frames: Frame No. %L1 is out of range!").arg(frame);
}

} // namespace

void MainWindow::connectIndexingCommand()
{
    connect(indexButton, &QPushButton::clicked, this, &MainWindow::runIndexing);
}

QString MainWindow::resultFilePath(const QString &suffix) const
{
    // Either part missing gives an empty string, which runIndexing takes as "write no files". The
    // suffix brings its own dot: folder /data, project lyso and ".hkl" give /data/lyso.hkl.
    if (series.dataDir.isEmpty() || series.projectName.isEmpty())
        return QString();
    return series.dataDir + QLatin1Char('/') + series.projectName + suffix;
}

int MainWindow::selectedPointGroupNumber() const
{
    // With no entry selected the data is an invalid QVariant, and toInt() returns 0.
    return pointGroupCombo->currentData().toInt();
}

void MainWindow::showItemProgress(int value)
{
    pumpProgress(value);
}

void MainWindow::runIndexing()
{
    // Tested before the busy scope below is opened, so a refused call leaves no trace of a run.
    if (refuseWhileBusy(tr("Index Merged Peaks")))
        return;
    BusyScope busy(this, tr("indexing"));

    // 1-5: parameters, cell, reflections
    syncParameters(true);
    if (!cell.ready()) {
        messageEdit->appendMessage(tr("Unit cell is not ready."), QColor(0xFF, 0, 0));
        indexButton->setEnabled(true);
        return;
    }
    QList<Peak3D> collected;
    // A false return ends the run here, before the cursor, the button or the merged view have been
    // touched.
    if (!collectSelectedGroupPeaks(collected))
        return;
    if (collected.isEmpty()) {
        messageEdit->appendMessage(tr("%1> No reflections to index.").arg(timeStamp()), Qt::black);
        return;
    }
    // These six are for the log line and the refinement at the end; the indexing itself works from
    // the reciprocal basis.
    double cellA, cellB, cellC, alpha, beta, gamma;
    if (!cellParametersFromBasis(cell.unitCellBasis, cellA, cellB, cellC, alpha, beta, gamma)) {
        messageEdit->appendMessage(tr("Warning: co-planar reciprocal basis vectors!"), QColor(0xFF, 0, 0));
        return;
    }
    // A basis that spans too little reciprocal volume cannot give fractional
    // coordinates; indexing with it would leave every index at 0.
    if (!indexingBasisUsable(cell.unitCellBasis)) {
        messageEdit->appendMessage(
            tr("The unit cell is too large to index with: a*, b*, c* span less than 1e-6 \u00C5\u207B\u00B3 "
               "(a cell of 10\u2076 \u00C5\u00B3 or more). Indexing stopped."),
            QColor(0xFF, 0, 0));
        return;
    }

    // 6. The merged view changes twice below (indices, groups) while events
    // are pumped; it is drawn once, with both, when the peaks have been put
    // on their frames.
    IndexingRunGuard runGuard(indexButton);
    DrawingPaused mergedViewPaused(view3DMerged);
    QApplication::processEvents();
    // One tolerance serves the indexing, the classification and the symmetry groups. If these used
    // different values, a peak could count as indexed in one step and not in the next.
    const float tolerance = float(params.indexThreshold);
    const auto itemProgress = [this](int value) { showItemProgress(value); };

    // 7, 8: indices
    startProgress((collected.size() - 1) / 100, QStringLiteral("%p%"));
    // The indices end up in collected itself, where the merged view and the classification below
    // read them.
    indexPeaksByNeighbours(collected, cell.unitCellBasis, tolerance, kIndexingNeighbourRadius, itemProgress);
    endProgress();
    view3DMerged->updatePeakHkl(collected);

    // 9: classification
    const int total = collected.size();
    const int frameCount = series.frameCount();
    QList<int> unindexedIds, onEdgeIds, duplicatedIds;
    QList<Peak3D> kept, refinementList;
    kept.reserve(total);
    refinementList.reserve(total);
    // Each peak takes exactly one of three ways, and the order of the tests matters: an unindexed
    // peak on the first or last frame is listed as unindexed, not as on edge.
    for (const Peak3D &p : collected) {
        // Frames count from 0, so in a series of 50 the edge frames are 0 and 49. Below three
        // frames the edge test is off, as every frame would be an edge and no peak would be kept.
        if (!p.isIndexed(tolerance)) {
            unindexedIds << p.id;
        } else if (frameCount >= 3 && (p.frame == 0 || p.frame == frameCount - 1)) {
            onEdgeIds << p.id;
        } else {
            kept << p;
            // The refinement gets its own copy with whole-number indices (h = 2.04 becomes 2),
            // while kept holds on to the fractional ones. The copy is made before the duplicates
            // are taken out, so they still take part in the refinement.
            refinementList << p;
            refinementList.last().setHKL(roundHalfAway(p.h), roundHalfAway(p.k), roundHalfAway(p.l));
        }
    }

    // 10, 11: duplicates and the groups of the merged view
    const QList<QList<Peak3D>> split = ::takeDuplicateReflections(kept);
    // The split gives two lists: the first goes on as kept, the second only lends its ids to the
    // "Duplicated" group. From here on kept is free of unindexed, edge and duplicated peaks.
    kept = split.at(0);
    for (const Peak3D &p : split.at(1))
        duplicatedIds << p.id;
    // ids is a reference, so the three id lists must be complete before this table is read and
    // must outlive it; both hold within this method.
    const struct
    {
        QString name;
        const QList<int> &ids;
        QColor colour;
    } groups[] = {{tr("Duplicated"), duplicatedIds, QColor(Qt::green)},
                  {tr("Unindexed"), unindexedIds, QColor(0xFF, 0, 0)},
                  {tr("On edge"), onEdgeIds, QColor(Qt::magenta)}};
    // An empty class makes no group. The insert position is the current number of labels, read
    // anew for each group, so every one goes behind those already there: with 2 labels the next
    // goes in at 2 and the one after at 3.
    for (const auto &group : groups) {
        if (!group.ids.isEmpty())
            view3DMerged->insertGroupByIds(view3DMerged->groupLabels().size(), group.name, group.ids, group.colour);
    }
    update3DViewControls();

    // 13-15: symmetry groups, table, frames
    const int pending = int(std::count_if(kept.begin(), kept.end(),
                                          [tolerance](const Peak3D &p) { return p.isIndexed(tolerance); }));
    // With 251 pending peaks the bar ends at 25. With none, (0 - 1) / 10 is cut to 0 by integer
    // division, so the end does not become negative.
    startProgress((pending - 1) / 10, QStringLiteral("%p%"));
    // Has to run before the table is filled and the frames are built, since both take their peaks
    // from kept as it stands after this step.
    assignSymmetryGroups(kept, selectedPointGroupNumber(), tolerance, itemProgress);
    endProgress();
    fillPeak3DTable(kept);
    // The merged view is drawn with the event pump that ends this step.
    mergedViewPaused.resume();
    // Also stores the peaks by frame in peaks.indexedPeaksPerFrame, from which the .ipf file is
    // made below, so it cannot move behind the output step.
    buildIndexedPeaksOnFrame(kept);

    // 16: results. The files are made and written on a thread of their own
    // while the table is laid out in the log; their lines follow the table
    // as ever.
    if (outputIndexingCheck->isChecked()) {
        const QString hklPath = resultFilePath(QStringLiteral(".hkl"));
        // Without a path the table still goes to the log; only the files are left out.
        if (hklPath.isEmpty()) {
            outputIndexingResultsToWindow(kept);
            messageEdit->appendMessage(
                tr("The series has no folder or no project name: the .hkl, .p4p and .ipf files were not written."),
                QColor(0xFF, 0, 0));
        } else {
            const QString p4pPath = resultFilePath(QStringLiteral(".p4p"));
            const QString ipfPath = resultFilePath(QStringLiteral(".ipf"));
            // Done before the worker starts. One call with the .hkl path is enough for this step,
            // as the three files share folder and project name.
            sweepSaveFolder(hklPath);
            IndexedPeaksOnFrames onFrames;
            // The worker gets its own copy of the per-frame lists. The window thread handles
            // events while the table is logged, and must not change the data under the worker's
            // hands.
            onFrames.peaksPerFrame = peaks.indexedPeaksPerFrame;
            // Carries the outcome of both writers back, so that the messages are made by the
            // window thread; the worker does not touch the log.
            struct Written
            {
                HklAndP4pFiles hklAndP4p;
                bool ipf = false;
            };
            // The async policy forces a real thread; with the default policy the work could be put
            // off until get() and run in the window thread. The peaks, the paths and onFrames are
            // captured by value, so the worker depends on no local variable of this method.
            std::future<Written> files =
                std::async(std::launch::async, [kept, tilts = series.tiltAngles, basis = cell.unitCellBasis, hklPath,
                                                p4pPath, ipfPath, onFrames] {
                    Written w;
                    w.hklAndP4p = writeHklAndP4pFiles(kept, tilts, basis, hklPath, p4pPath);
                    w.ipf = onFrames.write(ipfPath, -1);
                    return w;
                });
            outputIndexingResultsToWindow(kept);
            // Waits if the worker is still writing when the table is done. An exception thrown in
            // the worker comes out here.
            const Written written = files.get();
            logHklAndP4pFiles(written.hklAndP4p, hklPath, p4pPath);
            logIndexedPeaksFile(written.ipf, ipfPath);
        }
    }

    // 17, 18
    messageEdit->appendMessage(
        tr("%1>Unit cell used for indexing: a=%L2 \u00C5, b=%L3 \u00C5, c=%L4 \u00C5, \u03B1=%L5\u00B0, "
           "\u03B2=%L6\u00B0, \u03B3=%L7\u00B0")
            .arg(timeStamp())
            .arg(ungroupedNumber(cellA, 6, 'f', 3))
            .arg(ungroupedNumber(cellB, 6, 'f', 3))
            .arg(ungroupedNumber(cellC, 6, 'f', 3))
            .arg(ungroupedNumber(alpha, 6, 'f', 2))
            .arg(ungroupedNumber(beta, 6, 'f', 2))
            .arg(ungroupedNumber(gamma, 6, 'f', 2)),
        Qt::black);
    // Gets all the collected peaks and those left after the classification, so edge and duplicated
    // peaks are missing from the second list just as unindexed ones are.
    logIndexedFraction(collected, kept);

    // 19
    if (outputStatisticsCheck->isChecked()) {
        reportReflectionConditions(kept, 0);
        testSpaceGroupReflectionConditions(kept);
    }

    // 20: the least-squares refinement of the cell from the rounded indices
    if (outputRefinedCellCheck->isChecked()) {
        // Six reflections are refused, seven are taken. Duplicates count towards the seven,
        // because they were not removed from this list.
        if (refinementList.size() < 7)
            messageEdit->appendMessage(tr("There aren't enough reflections for unit cell refinement."),
                                       QColor(0xFF, 0, 0));
        else
            unitCellRefinement(refinementList, cellA, cellB, cellC, alpha, beta, gamma);
    }
    // 21: the guard restores the cursor and the button
}

// Replaces two pieces of shared state together: the indexed peaks by frame and the table from peak
// id to frame. Both are renewed on the empty path too, so they always describe the same run.
void MainWindow::buildIndexedPeaksOnFrame(QList<Peak3D> reflections)
{
    const int m = reflections.size();
    if (m == 0) {
        // Nothing indexed: overlays, the .ipf file and the refinement must
        // not go on with the peaks of an earlier run.
        peaks.indexedPeaksPerFrame = ::sortPeakFrame(QList<Peak3D>(), series.frameCount());
        peaks.peakFrameById.clear();
        return;
    }
    startProgress(100, QStringLiteral("%p%"));
    // The callback takes a remainder by step, so it must not be 0: 40 reflections give 40 / 100 =
    // 0, raised to 1. With 1000 the bar moves at every tenth reflection.
    const int step = std::max(m / 100, 1);
    QList<int> ids;
    ids.reserve(m);
    for (const Peak3D &r : reflections)
        ids << r.id;
    std::optional<int> badFrame;
    QVector<QList<Peak3D>> perFrame = indexedPeaksOnFrames(
        reflections, peaks.reflectionChains, shifts.shiftCorrections, shifts.beamCenterX, shifts.beamCenterY,
        series.frameCount(), &badFrame, [&](int i) {
            if ((i + 1) % step == 0)
                showItemProgress((i + 1) / step);
        });
    endProgress();
    QApplication::processEvents();

    // A frame out of range is only reported; the lists are stored and the run goes on.
    if (badFrame)
        messageEdit->appendMessage(badPeakFrameMessage(*badFrame), Qt::black);
    peaks.indexedPeaksPerFrame = std::move(perFrame);

    // Dereferencing the result needs at least one id, which the early return for an empty list
    // ensures.
    const int maxId = *std::max_element(ids.begin(), ids.end());
    const int minId = *std::min_element(ids.begin(), ids.end());
    if (minId < 0)
        messageEdit->appendMessage(tr("Abnormal min ID: %1").arg(minId), QColor(0xFF, 0, 0));
    // Sized by the largest id, not by the number of peaks: ids 0, 4 and 7 give 8 entries, and the
    // unused ones keep -1 for "no frame". If all ids are negative, the size is held at 0 instead
    // of becoming a huge unsigned number.
    peaks.peakFrameById.assign(std::size_t(std::max(maxId + 1, 0)), -1);
    // Negative ids, reported above, are skipped, since the cast would turn them into an index far
    // beyond the end. If an id occurs twice, the later reflection's frame stays.
    for (const Peak3D &r : reflections) {
        if (r.id >= 0)
            peaks.peakFrameById[std::size_t(r.id)] = r.frame;
    }
}

bool MainWindow::reflectionExistInList(HKLRef ref, QList<HKLRef> list)
{
    return hklInList(ref, list);
}

QVector<QList<Peak3D>> MainWindow::sortPeakFrame(const QList<Peak3D> &peakList)
{
    std::optional<int> badFrame;
    QVector<QList<Peak3D>> perFrame = ::sortPeakFrame(peakList, series.frameCount(), &badFrame);
    if (badFrame)
        messageEdit->appendMessage(badPeakFrameMessage(*badFrame), Qt::black);
    return perFrame;
}

QList<QList<Peak3D>> MainWindow::takeDuplicateReflections(const QList<Peak3D> &reflections)
{
    // The leading :: picks the free function. Without it the name would find this method, which
    // would call itself without end; the same goes for the other thin wrappers here.
    return ::takeDuplicateReflections(reflections);
}

// Works on the caller's list in place, with the tilt angles of the series and whether a cell is
// ready.
void MainWindow::removeOutsiderReflections(QList<Peak3D> &reflections)
{
    ::removeOutsiderReflections(reflections, series.tiltAngles, cell.ready());
}

float MainWindow::getEffectiveDStar(const QList<Peak3D> &reflections)
{
    return ::getEffectiveDStar(reflections);
}

QList<HKLRef> MainWindow::calAllReflections2(const QList<Peak3D> &reflections)
{
    return ::calAllReflections2(reflections, series.tiltAngles, cell.unitCellBasis);
}

QList<HKLRef> MainWindow::calAllReflections(const QList<Peak3D> &reflections)
{
    return ::calAllReflections(reflections, series.tiltAngles, cell.unitCellBasis);
}

QList<HKLRef> MainWindow::getRoundedHKLRef(const QList<Peak3D> &reflections)
{
    return ::getRoundedHKLRef(reflections);
}

void MainWindow::outputIndexingResultsToWindow(const QList<Peak3D> &reflections)
{
    // The text is made on a thread of its own and goes into the log a few
    // thousand lines at a time, the events taken in between: the log holds
    // the same lines as after one message of the whole table.
    const QString table = runOffWindowThread([&reflections] { return indexingTableText(reflections); });
    constexpr int kLinesPerSlice = 2000;
    int from = 0;
    for (;;) {
        // One before the slice, so that the first search starts at from itself.
        int to = from - 1;
        // The search is in the condition and the body stays empty. The loop ends with to at the
        // 2000th newline of the slice, or at -1 when fewer are left.
        for (int line = 0; line < kLinesPerSlice && (to = table.indexOf(QLatin1Char('\n'), to + 1)) >= 0; ++line) {
        }
        // The rest goes out as one piece. A table of 4500 lines with no newline at its end gives
        // pieces of 2000, 2000 and 500 lines.
        if (to < 0) {
            messageEdit->appendMessage(from == 0 ? table : table.mid(from), Qt::black);
            break;
        }
        // The newline at to is left out and skipped by the next from, because each message starts
        // a line of its own in the log.
        messageEdit->appendMessage(table.mid(from, to - from), Qt::black);
        from = to + 1;
        QApplication::processEvents();
    }
}

// Writes and logs in the calling thread, where runIndexing hands the same writing to a worker.
void MainWindow::outputIndexingResultsToFile(const QList<Peak3D> &reflections)
{
    const QString hklPath = resultFilePath(QStringLiteral(".hkl"));
    const QString p4pPath = resultFilePath(QStringLiteral(".p4p"));
    sweepSaveFolder(hklPath);
    logHklAndP4pFiles(writeHklAndP4pFiles(reflections, series.tiltAngles, cell.unitCellBasis, hklPath, p4pPath),
                      hklPath, p4pPath);
}

void MainWindow::logHklAndP4pFiles(const HklAndP4pFiles &files, const QString &hklPath, const QString &p4pPath)
{
    messageEdit->appendMessage(
        tr("Maximum d* including 95% reflections: %L1 \u00C5\u207B\u00B9").arg(double(files.effectiveDStar), 6, 'f', 4),
        Qt::black);
    messageEdit->appendMessage(tr("No. of reflections not observed: %L1").arg(files.unobserved), Qt::black);

    // The index range is asked about first: in that case the file was left out on purpose, and the
    // message for a failed open would mislead.
    if (!files.hklWritable) {
        messageEdit->appendMessage(tr("Reflection (%1, %2, %3) has an index outside %4 to %5, which the reflection "
                                      "file cannot hold; %6 was not written.")
                                       .arg(files.outside.h)
                                       .arg(files.outside.k)
                                       .arg(files.outside.l)
                                       .arg(kHklIndexMin)
                                       .arg(kHklIndexMax)
                                       .arg(MessageEdit::escaped(hklPath)),
                                   QColor(0xFF, 0, 0));
    } else if (!files.hklWritten) {
        messageEdit->appendMessage(tr("Failed to open %1 for writing.").arg(MessageEdit::escaped(hklPath)),
                                   QColor(0xFF, 0, 0));
    } else {
        messageEdit->appendMessage(tr("%1>HKL file written: %2").arg(timeStamp(), MessageEdit::escaped(hklPath)),
                                   Qt::black);
    }

    // The success line needs a cell as well; without one, a p4p result that is not a failure is
    // passed over in silence.
    if (!files.p4pWritten) {
        messageEdit->appendMessage(tr("Failed to open %1 for writing.").arg(MessageEdit::escaped(p4pPath)),
                                   QColor(0xFF, 0, 0));
    } else if (files.haveCell) {
        messageEdit->appendMessage(tr("%1>p4p file written: %2").arg(timeStamp(), MessageEdit::escaped(p4pPath)),
                                   Qt::black);
    }
}

// Writes the peaks left by the last buildIndexedPeaksOnFrame and returns whether the file was
// written; the outcome is logged either way.
bool MainWindow::outputIndexedReflectionsOnFrames()
{
    IndexedPeaksOnFrames holder;
    holder.peaksPerFrame = peaks.indexedPeaksPerFrame;
    const QString path = resultFilePath(QStringLiteral(".ipf"));
    sweepSaveFolder(path);
    const bool written = holder.write(path, -1);
    logIndexedPeaksFile(written, path);
    return written;
}

void MainWindow::logIndexedPeaksFile(bool written, const QString &path)
{
    if (written)
        messageEdit->appendMessage(
            tr("%1>List of the indexed peaks on the frames output to file: %2").arg(timeStamp(), MessageEdit::escaped(path)),
            Qt::black);
    else
        messageEdit->appendMessage(tr("%1>Failed to save file: %2").arg(timeStamp(), MessageEdit::escaped(path)),
                                   QColor(0xFF, 0, 0));
}

void MainWindow::reportReflectionConditions(const QList<Peak3D> &reflections, double threshold)
{
    for (const ReportLine &line : reflectionConditionReport(reflections, threshold))
        messageEdit->appendMessage(line.text, line.highlighted ? QColor(Qt::red) : QColor(Qt::black));
}

void MainWindow::testSpaceGroupReflectionConditions(const QList<Peak3D> &reflections)
{
    if (reflections.isEmpty()) {
        messageEdit->appendMessage(
            tr("Reflection conditions will not be tested because the number of reflections is 0."), Qt::black);
        return;
    }
    startProgress(230, QStringLiteral("%v/%m"));
    // The whole report is made while the bar runs and logged only after the bar has ended.
    const QList<ReportLine> lines =
        spaceGroupTestReport(reflections, params.indexThreshold, [this](int n) { showItemProgress(n); });
    endProgress();
    for (const ReportLine &line : lines)
        messageEdit->appendMessage(line.text, Qt::black);
}
