// Command of frames/vexafile.cpp and frames/seriesorder.cpp.
// Opening a project file or a set of image files as a new frame series:
// the constants and the frame list, the reset of everything that belonged
// to the previous series, the side files next to a project, and the first
// view of the new series.
#include "app/mainwindow.h"
#include "app/recentseries.h"
#include "frames/seriesorder.h"

#include "frames/vexafile.h"
#include "reciprocal/cellverdict.h"
#include "image/fft2dplan.h"
#include "viewers/messageedit.h"
#include "viewers/tabwidget.h"
#include "viewers/vexawidget.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>

#include <cmath>
#include <limits>

namespace {

// Below this amplitude (percent) a project carries no stretching correction.
const double minimumStretchAmplitude = 0.01;

// The side file <dataDir>/<projectName>.<suffix>, or the older fixed name in
// the same folder when the first does not exist. Only existence is tested.
QString sideFileOrFallback(const QString &dataDir, const QString &projectName, const QString &suffix,
                           const QString &fallback)
{
    const QString own = dataDir + QLatin1Char('/') + projectName + QLatin1Char('.') + suffix;
    if (QFileInfo::exists(own))
        return own;
    return dataDir + QLatin1Char('/') + fallback;
}

// True when some peak belongs to a user group (a tag other than 0).
bool hasUserGroups(const QVector<QVector<QList<int>>> &tags)
{
    for (const QVector<QList<int>> &frame : tags)
        for (const QList<int> &peak : frame)
            for (int t : peak)
                if (t != 0)
                    return true;
    return false;
}

} // namespace

void MainWindow::markTiltSegmentStarts()
{
    const QList<double> &b = series.beamTilts;
    const int n = b.size();
    QList<bool> starts;
    starts.reserve(n);
    for (int i = 0; i < n; ++i)
        starts.append(false);
    if (n >= 3) {
        starts[0] = true;
        for (int i = 1; i <= n - 2; ++i)
            starts[i + 1] = std::fabs(b[i + 1] - b[i]) > 1.5 * std::fabs(b[i] - b[i - 1]);
    }
    series.tiltSegmentStarts = starts;
}

void MainWindow::resetProcessingState()
{
    keepUsersOwnDefaults();
    cancelFrameSurvey();
    deleteFrameImages(series.frameImages);
    dropOpeningFirstFrame();
    series.hotPixels.clear();
    peaks.peaksPerFrame.clear();
    shiftTable->clearContents();
    shiftTable->setRowCount(0);
    shifts.shiftCorrections.clear();
    cell.candidateBasis.clear();
    cell.unitCellBasis.clear();
    cell.doubtful = false;
    cell.judgedBasis.clear();
    // (the next series' reflections give their own threshold)
    if (!cell.indexThresholdTyped && cell.dataIndexThreshold > 0) {
        params.indexThreshold = kDefaultIndexThreshold;
        const QSignalBlocker quiet(indexThresholdBox);
        indexThresholdBox->setValue(kDefaultIndexThreshold);
    }
    cell.dataIndexThreshold = 0;
    view3DRaw->setPeaks(QList<Peak3D>());
    view3DMerged->setPeaks(QList<Peak3D>());
    peaks.indexedPeaksPerFrame.clear();
    peaks.peakFrameById.clear();
    // The mask, its table and its polygons on the frame view (the opener
    // holds the busy guard, so the unguarded form).
    resetPeakHuntingMask();
    // the peak table with one placeholder row of zeros on frame 0
    Peak3D placeholder;
    placeholder.frame = 0;
    fillPeak3DTable(QList<Peak3D>{placeholder});

    // Nothing derived from the previous series stays on screen: its peak
    // groups, merged reflections and chains, the cell of the panel and the
    // lattice of both views, the group tables, the rocking curve, the
    // marks on the frame view and the status-bar message.
    peaks.peakTags.clear();
    peaks.shownPeaksPerFrame.clear();
    peaks.mergedPeaks.clear();
    peaks.mergedPeaksCopy.clear();
    peaks.reflectionChains.clear();
    updateUnitCell();
    fillPointGroupTable(rawGroupTable, view3DRaw, false);
    fillSelectionGroupTable();
    // (the project opener has taken the connections down around this)
    update3DViewGroupControls();
    clearIntensityCurve();
    clearCrossMarkers();
    clearCircleMarkers();
    clearPeakHklLabels();
    statusBar()->clearMessage();
    failedFramePath_.clear();
    shownFrame_ = 0;
    firstFrameSize_ = QSize();
    firstFrameMode_ = -1;
    notedFrames_.clear();
}

void MainWindow::showNewSeriesInFrameView()
{
    const CommandShowsFrames ownFrames(this);
    // "Select None" removes the selection rectangle.
    selectionSizeActions.at(0)->setChecked(true);
    autoContrastPending = true;
    // A new series starts at its first frame; updateControls shows the
    // slider's frame once, its contrast range set automatically: through
    // the tab's signal when the frame tab becomes current, else here.
    if (!series.frameFiles.isEmpty()) {
        const QSignalBlocker blockSpinBox(frameSpinBox);
        const QSignalBlocker blockSlider(frameSlider);
        frameSpinBox->setValue(1);
        frameSlider->setValue(1);
    }
    if (tabWidget->currentIndex() != 0)
        tabWidget->setCurrentIndex(0);
    else
        updateControls(0);
    autoContrastPending = false;
    frameFitPending_ = true;
    fitFrameToView();
    // The frame size's transforms are planned now, in the background, so
    // that the first peak hunt finds measured plans.
    if (!series.frameImages.empty() && series.frameImages.front() && !series.frameImages.front()->isEmpty())
        prepareFftPlans(series.frameImages.front()->width(), series.frameImages.front()->height());
    takeDefaultsFromFrames();
}

void MainWindow::logOpenedSeries(const QString &name, int frames)
{
    messageEdit->appendMessage(tr("Opened %1 (%2 frames).").arg(MessageEdit::escaped(name)).arg(frames), Qt::blue);
}

int MainWindow::loadDataset(const QString &path)
{
    if (refuseWhileBusy(tr("Opening %1").arg(MessageEdit::escaped(QFileInfo(path).fileName()))))
        return 0;
    // The opener pumps events; an open requested meanwhile is refused.
    BusyScope busy(this, tr("opening a project"));

    VexaFile project;
    if (!project.load(path)) {
        // A value out of its range, or a file that is not a project file
        // (a pipe, a device, far too large), is refused in red, as in the
        // side files.
        messageEdit->appendMessage(tr("Error reading vexa file: %1").arg(MessageEdit::escaped(project.getErrorText())),
                                   project.refused().isSet() || project.fileRefused() ? QColor(Qt::red)
                                                                                      : QColor(Qt::black));
        return 0;
    }

    // (the lines of the open follow this one, apart from the previous
    // project's)
    logOpenedSeries(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), project.getFilePaths().size());
    // What the reading passed over or took as it stands, one line each.
    for (const VexaFile::Note &note : project.notes())
        messageEdit->appendMessage(MessageEdit::escaped(note.text), note.red ? QColor(Qt::red) : QColor(Qt::black));
    logMissingFrames(project.getFilePaths());
    series.dataDir = project.getDirectory();
    series.projectName = project.getBaseName();
    series.projectFile = QFileInfo(path).absoluteFilePath();
    removeStaleTemporaries(series.dataDir, true);
    connectGuiSignals(false);

    constants.pixelSize = project.getCcdPixelSize();
    constants.wavelength = project.getWavelength();
    constants.rotationAxisAngle = project.getRotationAxis();
    const bool stretched = project.getStretchingAmp() >= minimumStretchAmplitude;
    // A project without (noticeable) stretching has none: nothing of the
    // previous project's correction stays in force.
    constants.stretchAmplitude = stretched ? project.getStretchingAmp() : 0.0;
    constants.stretchAzimuth = stretched ? project.getStretchingAzimuth() + 90.0 : 0.0;
    applyStretchingGroup->setChecked(stretched);

    series.stageTilts = project.getStageTilts();
    series.beamTilts = project.getBeamTilts();
    markTiltSegmentStarts();
    series.tiltAngles = project.getOverallTilts();
    series.frameFiles = project.getFilePaths();
    const int n = series.frameFiles.size();

    resetProcessingState();
    loadHotPixels();

    const QString peakListPath =
        sideFileOrFallback(series.dataDir, series.projectName, QStringLiteral("pk"), QStringLiteral("peaklist.txt"));
    if (readPeakList(peakListPath)) {
        int total = 0;
        for (const QList<Peak3D> &frame : peaks.peaksPerFrame)
            total += frame.size();
        messageEdit->appendMessage(tr("%L1 peaks on %L2 frames loaded from %L3.")
                                       .arg(total)
                                       .arg(n)
                                       .arg(MessageEdit::escaped(peakListPath)),
                                   Qt::black);
        notePeakListEnd();
    } else {
        messageEdit->appendMessage(tr("No peaks loaded."), Qt::black);
    }
    QApplication::processEvents();

    // The first frame that the shift file's check may read is kept for the
    // frame view below, which would read it again; what is left is dropped.
    struct KeptFirstFrame
    {
        MainWindow *window;
        explicit KeptFirstFrame(MainWindow *w) : window(w) { window->keepingFirstFrame_ = true; }
        ~KeptFirstFrame() { end(); }
        void end()
        {
            window->keepingFirstFrame_ = false;
            window->dropOpeningFirstFrame();
        }
    } keptFirstFrame(this);

    const QString shiftPath = sideFileOrFallback(series.dataDir, series.projectName, QStringLiteral("sc"), QStringLiteral("shifts.txt"));
    if (loadShiftFile(shiftPath))
        messageEdit->appendMessage(tr("Shift correction data loaded from %1.").arg(MessageEdit::escaped(shiftPath)),
                                   Qt::black);
    else
        messageEdit->appendMessage(tr("No shift data loaded."), Qt::black);

    if (tiltsDoNotChange(series.tiltAngles))
        messageEdit->appendMessage(
            tr("The overall tilts of all %1 frames are %2\u00B0: no 3D step (peaks in reciprocal space, merging, the "
               "unit cell, indexing, refinement) can work with a series whose tilt does not change. Check the FILE "
               "lines of %3.")
                .arg(n)
                .arg(series.tiltAngles.first(), 0, 'g', 6)
                .arg(MessageEdit::escaped(path)),
            Qt::red);
    fillFileTable();
    syncParameters(false);
    connectGuiSignals(true);
    QApplication::processEvents();

    showNewSeriesInFrameView();
    keptFirstFrame.end();
    setCurrentSeries(QStringList{path});

    const int peakFrames = peaks.peaksPerFrame.size();
    if (peakFrames == shifts.shiftCorrections.size() && peakFrames != 0 && peakFrames == n) {
        transformPeaksTo3D();
        tabWidget->setCurrentWidget(view3DRaw);
        showPeaksIn3D();
        // The user groups of the peak list come back as groups of the raw
        // view; they have to follow the display-window view, which drops
        // every group.
        if (hasUserGroups(peaks.peakTags))
            buildPeakGroupsFromTags();
        view3DRaw->viewAlong(Vec3D(1, 0, 0));

        const QString cellPath =
            sideFileOrFallback(series.dataDir, series.projectName, QStringLiteral("uc"), QStringLiteral("unitcell.txt"));
        const QList<Vec3D> basis = loadUnitCellFile(cellPath);
        if (basis.size() == 3) {
            cell.candidateBasis = basis;
            messageEdit->appendMessage(tr("Unit cell loaded from %1.").arg(MessageEdit::escaped(cellPath)), Qt::black);
        }
        updateUnitCell();
    } else if (peakFrames != 0 || !shifts.shiftCorrections.isEmpty()) {
        // (a project of bare frames has no side files to compare: its "No
        // peaks loaded." and "No shift data loaded." say all there is)
        messageEdit->appendMessage(tr("Frame counts of ED shift, peaks and input vexa file do not match."), Qt::black);
    }
    return 1;
}

int MainWindow::setupSeriesFromFiles(const QStringList &files)
{
    if (refuseWhileBusy(tr("Opening image files")))
        return 0;
    BusyScope busy(this, tr("opening a series"));

    // A pipe, a device or a folder is no frame: the open is refused before
    // anything of the series open now is dropped.
    for (const QString &file : files) {
        const QString reason = fileRefusalReason(file, std::numeric_limits<qint64>::max(), QString());
        if (!reason.isEmpty()) {
            messageEdit->appendMessage(MessageEdit::escaped(fileRefusalMessage(file, reason)), Qt::red);
            return 0;
        }
    }
    resetProcessingState();
    // Dialogs and drops hand the files over in any order; the made-up tilts
    // follow the names (frame_2 before frame_10).
    const QStringList ordered = naturallyOrdered(files);
    if (!ordered.isEmpty())
        logOpenedSeries(QDir::toNativeSeparators(QFileInfo(ordered.first()).absolutePath() + QLatin1Char('/')
                                                 + seriesNamePattern(ordered)),
                        ordered.size());
    QList<double> stage, beam, overall;
    for (int i = 0; i < ordered.size(); ++i) {
        stage.append(i * 0.1);
        beam.append(0.0);
        overall.append(i * 0.1);
    }
    series.frameFiles = ordered;
    series.stageTilts = stage;
    series.beamTilts = beam;
    markTiltSegmentStarts();
    series.tiltAngles = overall;

    series.dataDir = series.workingDir;
    series.projectFile.clear();
    if (!ordered.isEmpty()) {
        series.projectName = QFileInfo(ordered.first()).completeBaseName();
        setWindowFilePath(seriesNamePattern(ordered));
    }
    messageEdit->appendMessage(
        tr("%1 image files opened as a series in the order of their names. The tilt angles are made up in steps "
           "of 0.1\u00B0; the wavelength (%2 \u00C5), pixel size (%3 \u00C5\u207B\u00B9), rotation axis (%4\u00B0) "
           "and stretching are kept from before.")
            .arg(QString::number(ordered.size()), locale.toString(constants.wavelength, 'g', 8),
                 locale.toString(constants.pixelSize, 'g', 8), locale.toString(constants.rotationAxisAngle, 'g', 8)),
        Qt::black);

    loadHotPixels();
    fillFileTable();
    showNewSeriesInFrameView();
    return 1;
}

void MainWindow::updateUnitCell()
{
    if (cell.candidateBasis.size() != 3) {
        view3DRaw->clearUnitCell();
        view3DMerged->clearUnitCell();
    } else {
        cell.unitCellBasis = cell.candidateBasis;
        view3DRaw->setUnitCell(cell.unitCellBasis);
        view3DMerged->setUnitCell(cell.unitCellBasis);
    }
    updateUnitCellInfo();
}
