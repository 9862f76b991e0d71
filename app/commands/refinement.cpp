// Command of reciprocal/cellrefinement.cpp and reciprocal/dvrefinement.cpp.
// The cell refinements of the "Unit Cell Refinement" page: least squares on
// (hkl, d*) observations and the refinement from difference vectors of
// indexed peaks on the same frames.
#include "app/mainwindow.h"
#include "state/numbertext.h"

#include "app/offwindow.h"
#include "frames/framereadahead.h"
#include "frames/sidefileio.h"
#include "reciprocal/cellinuse.h"
#include "reciprocal/cellrefinement.h"
#include "reciprocal/dvrefinement.h"
#include "reciprocal/indexingfiles.h"
#include "reciprocal/peakpairs.h"
#include "image/spots.h"
#include "viewers/messageedit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// How a refined cell fits the reflections its starting basis came from;
// empty where there are none to compare with.
using CellJudge = std::function<CellFitOnReflections(const CellParameters &)>;

// The red line after a refined cell that is not to be trusted: what its
// fit shows, that the starting cell is kept, and which boxes to widen.
QString cellTrustWarning(const CellTrust &t, const CellFitOnReflections &onReflections, int observations,
                         double rmsStart, double rmsRefined)
{
    static const char *const names[] = {"a", "b", "c", "\u03B1", "\u03B2", "\u03B3"};
    const bool length = t.loosest < 3;
    QStringList reasons;
    if (t.undetermined) {
        QString esd;
        if (std::isinf(t.esd))
            esd = MainWindow::tr("the e.s.d. of %1 is not finite").arg(QString::fromUtf8(names[t.loosest]));
        else if (length)
            esd = MainWindow::tr("the e.s.d. of %1 is %L2 \u00C5, %L3 % of it")
                      .arg(QString::fromUtf8(names[t.loosest]))
                      .arg(t.esd, 0, 'f', 4)
                      .arg(100.0 * t.relativeEsd, 0, 'f', 3);
        else
            esd = MainWindow::tr("the e.s.d. of %1 is %L2\u00B0")
                      .arg(QString::fromUtf8(names[t.loosest]))
                      .arg(t.esd, 0, 'f', 3);
        reasons << MainWindow::tr("the observations fix it poorly (%1; a cell to build on has its lengths within "
                                  "%L2 % and its angles within %L3\u00B0)")
                       .arg(esd)
                       .arg(100.0 * kDeterminedLengthEsd)
                       .arg(kDeterminedAngleEsd);
    }
    if (t.fitsWorse)
        reasons << MainWindow::tr("it fits the observations worse than the starting cell (RMS of the d* errors %1 "
                                  "against %2)")
                       .arg(ungroupedNumber(rmsRefined), ungroupedNumber(rmsStart));
    if (onReflections.fitsWorse())
        reasons << MainWindow::tr("it fits the merged reflections worse than the starting cell (%L1 of %L2 indexed "
                                  "against %L3; RMS of the distances from their lattice points %4 against %5 "
                                  "\u00C5\u207B\u00B9)")
                       .arg(onReflections.indexedRefined)
                       .arg(onReflections.reflections)
                       .arg(onReflections.indexedStart)
                       .arg(ungroupedNumber(onReflections.rmsRefined), ungroupedNumber(onReflections.rmsStart));
    if (t.fewObservations)
        reasons << MainWindow::tr("it rests on only %L1 observations").arg(observations);
    // (a cell not to be trusted is never the one in use)
    const QString outcome = MainWindow::tr("The starting cell is kept.");
    return MainWindow::tr("Warning: the refined cell is not to be trusted: %1. %2 Widen the \"d* Range\" and "
                          "\"Intensity Range\" boxes to refine on more difference-vector groups.")
        .arg(reasons.join(MainWindow::tr(", and ")), outcome);
}

// Which cell is in use once a refinement has been judged.
using CellChooser = std::function<CellInUseChoice(const UclsRefinement &, const CellFitOnReflections &)>;

// What a refinement left: whether a cell was refined (the fit ran and gave
// a cell), the fit, how it fits the merged reflections and which cell is
// in use.
struct RefinementOutcome
{
    bool refined = false;
    UclsRefinement fit;
    CellFitOnReflections onReflections;
    CellInUseChoice choice;
};

// The least-squares refinement with its log; judge, when set, compares the
// refined cell with the start on the reflections the start came from, and
// choose says which cell is in use. The six values come back as the cell
// in use: the refined cell only when it is chosen, else as passed in.
RefinementOutcome refineAndReport(MessageEdit *messageEdit, const QList<Peak3D> &reflections, double &a, double &b,
                                  double &c, double &alpha, double &beta, double &gamma, const CellJudge &judge,
                                  const CellChooser &choose)
{
    RefinementOutcome outcome;
    CellParameters start;
    start.a = a;
    start.b = b;
    start.c = c;
    start.alpha = alpha;
    start.beta = beta;
    start.gamma = gamma;
    messageEdit->appendMessage(MainWindow::tr("Unit cell refinement: %1 points.").arg(reflections.size()));
    outcome.fit = refineUnitCell(reflections, start);
    const UclsRefinement &r = outcome.fit;
    if (r.tooFew) {
        // A fit of six parameters to six observations or fewer has no
        // degree of freedom: it would pass its noise off as a cell.
        messageEdit->appendMessage(MainWindow::tr("Too few peaks for refinement: %1 observations for %2 cell "
                                                  "parameters, and the refinement needs more observations than "
                                                  "parameters. The cell is left unchanged.")
                                       .arg(reflections.size())
                                       .arg(kCellParameterCount),
                                   Qt::red);
        return outcome;
    }
    auto six = [](const QString &pattern, double v1, double v2, double v3, double v4, double v5, double v6) {
        return pattern.arg(ungroupedNumber(v1))
            .arg(ungroupedNumber(v2))
            .arg(ungroupedNumber(v3))
            .arg(ungroupedNumber(v4))
            .arg(ungroupedNumber(v5))
            .arg(ungroupedNumber(v6));
    };
    const MetricCoefficients &s = r.startMetric;
    messageEdit->appendMessage(six(MainWindow::tr("Unit cell before UCLS refinement: %L1, %L2, %L3, %L4, %L5, %L6"),
                                   r.before.a, r.before.b, r.before.c, r.before.alpha, r.before.beta, r.before.gamma));
    messageEdit->appendMessage(six(MainWindow::tr("A-F before UCLS refinement: %L1, %L2, %L3, %L4, %L5, %L6"), s[0],
                                   s[1], s[2], s[3], s[4], s[5]));
    messageEdit->appendMessage(MainWindow::tr("RMS of the d* errors before fitting: %L1, %L2")
                                   .arg(ungroupedNumber(r.rmsBefore), ungroupedNumber(r.relativeBefore)));

    const MetricCoefficients &f = r.fittedMetric;
    messageEdit->appendMessage(six(MainWindow::tr("A-F after UCLS refinement: %L1, %L2, %L3, %L4, %L5, %L6; result = "
                                                  "%L7"),
                                   f[0], f[1], f[2], f[3], f[4], f[5])
                                   .arg(r.info));
    if (r.failed) {
        // No cell has this metric: report it and keep the cell passed in.
        messageEdit->appendMessage(MainWindow::tr("Unit cell refinement failed: the refined metric is not positive "
                                                  "definite. The cell is left unchanged."),
                                   Qt::red);
        return outcome;
    }
    outcome.refined = true;
    const MetricCoefficients &e = r.metricEsd;
    messageEdit->appendMessage(
        six(MainWindow::tr("A-F UCLS esd: %L1, %L2, %L3, %L4, %L5, %L6"), e[0], e[1], e[2], e[3], e[4], e[5]));
    outcome.onReflections = judge ? judge(r.after) : CellFitOnReflections();
    const CellFitOnReflections &onReflections = outcome.onReflections;
    // A refined cell that is not in use stays in the log in grey, and the
    // callers go on with the cell they passed in.
    outcome.choice = choose(r, onReflections);
    const bool warned = refinedCellWarned(r, onReflections);
    const QColor shown = outcome.choice.refinedInUse ? QColor(Qt::black) : QColor(Qt::gray);
    messageEdit->appendMessage(six(MainWindow::tr("Unit cell after UCLS refinement: %L1, %L2, %L3, %L4, %L5, %L6"),
                                   r.after.a, r.after.b, r.after.c, r.after.alpha, r.after.beta, r.after.gamma),
                               shown);
    messageEdit->appendMessage(six(MainWindow::tr("Unit cell UCLS e.s.d: %L1, %L2, %L3, %L4, %L5, %L6"),
                                   r.afterEsd.a, r.afterEsd.b, r.afterEsd.c, r.afterEsd.alpha, r.afterEsd.beta,
                                   r.afterEsd.gamma),
                               shown);
    messageEdit->appendMessage(MainWindow::tr("RMS of the d* errors after fitting: %L1, %L2")
                                   .arg(ungroupedNumber(r.rmsAfter), ungroupedNumber(r.relativeAfter)));
    if (onReflections.compared)
        messageEdit->appendMessage(
            MainWindow::tr("Merged reflections indexed at the \"Index Threshold\": %L1 of %L2 with the starting "
                           "cell, %L3 with the refined cell; RMS of the distances from their lattice points %4 and "
                           "%5 \u00C5\u207B\u00B9.")
                .arg(onReflections.indexedStart)
                .arg(onReflections.reflections)
                .arg(onReflections.indexedRefined)
                .arg(ungroupedNumber(onReflections.rmsStart), ungroupedNumber(onReflections.rmsRefined)));
    if (warned)
        messageEdit->appendMessage(
            cellTrustWarning(r.trust, onReflections, reflections.size(), r.rmsBefore, r.rmsAfter), Qt::red);
    if (!outcome.choice.refinedInUse)
        return outcome;
    a = r.after.a;
    b = r.after.b;
    c = r.after.c;
    alpha = r.after.alpha;
    beta = r.after.beta;
    gamma = r.after.gamma;
    return outcome;
}

// The line that names the cell in use, its e.s.d.s where they are stated,
// and why it is the one.
QString cellInUseLine(const CellInUseChoice &choice, const CellParameters &inUse, const CellEsds &esds)
{
    const auto length = [](double v) { return ungroupedNumber(v, 0, 'f', 5); };
    const auto angle = [](double v) { return ungroupedNumber(v, 0, 'f', 4); };
    const auto esd = [](double v) { return ungroupedNumber(v, 0, 'g', 2); };
    QString text = MainWindow::tr("Cell in use: the %1 cell, a=%2, b=%3, c=%4 \u00C5, \u03B1=%5, \u03B2=%6, "
                                  "\u03B3=%7\u00B0")
                       .arg(choice.refinedInUse ? MainWindow::tr("refined") : MainWindow::tr("starting"))
                       .arg(length(inUse.a), length(inUse.b), length(inUse.c))
                       .arg(angle(inUse.alpha), angle(inUse.beta), angle(inUse.gamma));
    if (esds.known)
        text += MainWindow::tr(", e.s.d.s \u03C3a=%1, \u03C3b=%2, \u03C3c=%3 \u00C5, \u03C3\u03B1=%4, "
                               "\u03C3\u03B2=%5, \u03C3\u03B3=%6\u00B0")
                    .arg(esd(esds.lengths[0] * inUse.a), esd(esds.lengths[1] * inUse.b),
                         esd(esds.lengths[2] * inUse.c))
                    .arg(esd(esds.angles[0]), esd(esds.angles[1]), esd(esds.angles[2]));
    else
        text += MainWindow::tr(", its e.s.d.s not stated");
    // the largest e.s.d., a length's in per cent or an angle's in degrees
    const auto largest = [](double score) {
        return std::isfinite(score) ? ungroupedNumber(score * 100.0 * kDeterminedLengthEsd, 0, 'f', 3)
                                    : MainWindow::tr("not stated");
    };
    QString why;
    switch (choice.reason) {
    case CellInUseReason::RefinedBetterDetermined:
        why = choice.startEsdsKnown
                  ? MainWindow::tr("it rests on %L1 difference-vector groups (%L2 or more give its e.s.d.s meaning), "
                                   "its e.s.d.s are at most three quarters of the starting cell's (the largest, a "
                                   "length's in per cent or an angle's in degrees: %3 against %4) and it fits the "
                                   "merged reflections no worse.")
                        .arg(choice.groups)
                        .arg(kGroupsForCellInUse)
                        .arg(largest(choice.refinedScore), largest(choice.startScore))
                  : MainWindow::tr("it rests on %L1 difference-vector groups (%L2 or more give its e.s.d.s meaning), "
                                   "it fits the merged reflections no worse, and the starting cell has no e.s.d.s "
                                   "stated (it was set, transformed or read rather than found).")
                        .arg(choice.groups)
                        .arg(kGroupsForCellInUse);
        break;
    case CellInUseReason::RefinedWarned:
        why = MainWindow::tr("the refined cell is not to be trusted.");
        break;
    case CellInUseReason::TooFewGroups:
        why = MainWindow::tr("the refined cell rests on %L1 difference-vector groups, and its e.s.d.s mean "
                             "something from %L2 on (%L3 degrees of freedom for its %L4 parameters).")
                  .arg(choice.groups)
                  .arg(kGroupsForCellInUse)
                  .arg(kGroupsForCellInUse - kCellParameterCount)
                  .arg(kCellParameterCount);
        break;
    case CellInUseReason::NotComparedOnReflections:
        why = MainWindow::tr("the refined cell could not be compared with the starting cell on the merged "
                             "reflections.");
        break;
    case CellInUseReason::LooserEsds:
        why = MainWindow::tr("the refined cell's e.s.d.s are not clearly smaller than the starting cell's (not at "
                             "most three quarters of them; the largest, a length's in per cent or an angle's in "
                             "degrees: %1 against %2).")
                  .arg(largest(choice.refinedScore), largest(choice.startScore));
        break;
    }
    return text + QStringLiteral(": ") + why;
}

} // namespace

void MainWindow::unitCellRefinement(QList<Peak3D> reflections, double &a, double &b, double &c, double &alpha,
                                    double &beta, double &gamma)
{
    // (no e.s.d.s of the start and no reflections to compare on: a refined
    // cell without a warning is handed back)
    refineAndReport(messageEdit, reflections, a, b, c, alpha, beta, gamma, CellJudge(),
                    [](const UclsRefinement &r, const CellFitOnReflections &onReflections) {
                        CellInUseChoice choice;
                        choice.refinedInUse = !refinedCellWarned(r, onReflections);
                        choice.reason = choice.refinedInUse ? CellInUseReason::RefinedBetterDetermined
                                                            : CellInUseReason::RefinedWarned;
                        return choice;
                    });
}

QVector<QList<PeakPair>> MainWindow::buildPeakPairs(const QVector<QList<Peak3D>> &peaksPerFrame)
{
    const double low = refineDStarLowBox->value();
    const double high = refineDStarHighBox->value();
    startProgress(peaksPerFrame.size(), QStringLiteral("%v/%m"));
    const QVector<QList<PeakPair>> pairs = ::buildPeakPairs(peaksPerFrame, low, high, constants.pixelSize,
                                                            cell.spaceGroup, [this](int frame) { pumpProgress(frame + 1); });
    endProgress();
    return pairs;
}

void MainWindow::runUnitCellRefinement()
{
    if (refuseWhileBusy(tr("Unit cell refinement")))
        return;
    const QVector<QList<Peak3D>> indexed = peaks.indexedPeaksPerFrame;
    if (indexed.isEmpty()) {
        // (the step still missing is named: merging, the cell or indexing)
        messageEdit->appendMessage(
            peaks.mergedPeaks.isEmpty() ? tr("No indexed peaks are available. Do merging and indexing first.")
            : !cell.ready()             ? tr("No indexed peaks are available: there is no unit cell to index with. "
                                             "Search for a unit cell or assign one, then index.")
                                        : tr("No indexed peaks are available. Index the merged peaks first (\"Index "
                                             "Merged Peaks\")."),
            Qt::red);
        return;
    }
    BusyScope busy(this, tr("unit cell refinement"));
    // The stretching constants follow their controls from here on.
    syncParameters(true);
    runRefinementButton->setEnabled(false);
    refineCellFromDifferenceVectors(indexed);
    runRefinementButton->setEnabled(true);
}

QVector<QList<Peak3D>> MainWindow::centrePeaksOnSpots(QVector<QList<Peak3D>> peaksPerFrame)
{
    const int n = peaksPerFrame.size();
    if (n != series.frameCount())
        return peaksPerFrame;
    // A weight about as wide as a spot's core, a fifth of the band pass's
    // narrow radius (a few spot widths): a wider one takes in more of the
    // background's slope and speckle. The background ring beyond that
    // radius, clear of the spot's flanks.
    const double sigma = std::clamp(0.2 * params.peakRadius, 1.0, 4.0);
    const double ring = std::max(3.0 * sigma, params.peakRadius);
    // The frames with peaks are read on the workers, a few ahead, and each
    // one's spots centred there (the frame shown stays as it is); the
    // window thread takes the centres in series order and keeps those of
    // the frames that belong to the series.
    QList<int> framesWithPeaks;
    QStringList files;
    for (int i = 0; i < n; ++i)
        if (!peaksPerFrame.at(i).isEmpty()) {
            framesWithPeaks << i;
            files << series.frameFiles.at(i);
        }
    struct Centred
    {
        QList<Peak3D> peaks;
        bool hasImage = false;
        int width = 0, height = 0;
    };
    using Ahead = FrameReadAhead<Centred>;
    std::vector<int> hotX, hotY;
    hotPixelColumnsAndRows(hotX, hotY);
    const int workers = std::min(usableCores(), 8);
    // (a copy that shares the lists: the taker's writes leave it alone)
    const QVector<QList<Peak3D>> source = peaksPerFrame;
    startProgress(n, QStringLiteral("%v/%m"));
    {
        // Of a float MRC frame only the rows around its spots are read (a
        // band for each run of spots whose windows lie close together);
        // any other frame, and one whose bands cannot be read so, is read
        // whole. Either way each spot is centred on the same pixels.
        const auto centre = [&source, &framesWithPeaks, &files, hotX, hotY, sigma, ring](int index,
                                                                                       Ahead::Frame &frame, int) {
            Centred &c = frame.result;
            c.peaks = source.at(framesWithPeaks.at(index));
            const QString &path = files.at(index);
            struct Band
            {
                int first, last;
            };
            // each spot's window of rows (first -1: none it can be centred on)
            std::vector<Band> windows(std::size_t(c.peaks.size()), Band{-1, -1});
            for (int k = 0; k < c.peaks.size(); ++k) {
                Band &b = windows[std::size_t(k)];
                if (!spotCentroidRows(c.peaks.at(k).x, c.peaks.at(k).y, sigma, ring, b.first, b.last))
                    b = Band{-1, -1};
            }
            std::vector<Band> wanted;
            for (const Band &b : windows)
                if (b.first >= 0)
                    wanted.push_back(b);
            std::sort(wanted.begin(), wanted.end(), [](const Band &u, const Band &v) { return u.first < v.first; });
            // (rows between two windows closer than this are read with them:
            // fewer opens of the file for a few rows more)
            const int joinGap = 16;
            std::vector<Band> bands;
            for (const Band &b : wanted) {
                if (!bands.empty() && b.first <= bands.back().last + 1 + joinGap)
                    bands.back().last = std::max(bands.back().last, b.last);
                else
                    bands.push_back(b);
            }
            struct Rows
            {
                std::unique_ptr<CImgObj<float>> image;
                int from = 0;
            };
            std::vector<Rows> read;
            int width = 0, height = 0;
            bool byRows = !bands.empty();
            for (const Band &b : bands) {
                if (!byRows)
                    break;
                Rows r;
                r.image.reset(new CImgObj<float>);
                FrameLoadNotes notes;
                int w = 0, h = 0;
                byRows = readFrameRows(path, hotX, hotY, b.first, b.last - b.first + 1, *r.image, r.from, w, h,
                                       &notes) &&
                         (read.empty() || (w == width && h == height));
                width = w;
                height = h;
                frame.notes.mrcMode = notes.mrcMode;
                read.push_back(std::move(r));
            }
            if (byRows) {
                frame.status = FrameLoadStatus::Loaded;
                c.hasImage = true;
                c.width = width;
                c.height = height;
                for (int k = 0; k < c.peaks.size(); ++k) {
                    Peak3D &p = c.peaks[k];
                    const Band &window = windows[std::size_t(k)];
                    if (window.first < 0)
                        continue;
                    for (const Rows &r : read) {
                        if (window.first < r.from || window.last >= r.from + r.image->height())
                            continue;
                        double x = p.x, y = p.y;
                        if (spotCentroid(*r.image, r.from, height, x, y, sigma, ring)) {
                            p.x = x;
                            p.y = y;
                        }
                        break;
                    }
                }
                return;
            }
            frame.notes = FrameLoadNotes();
            frame.status = readFrameFile(path, hotX, hotY, frame.images, &frame.error, &frame.notes);
            if (frame.status != FrameLoadStatus::Loaded || frame.images.empty() || frame.images.front() == nullptr)
                return;
            const CImgObj<float> &image = *frame.images.front();
            c.hasImage = true;
            c.width = image.width();
            c.height = image.height();
            const FloatRows rows(image);
            for (Peak3D &p : c.peaks) {
                double x = p.x, y = p.y;
                if (spotCentroid(rows, x, y, sigma, ring)) {
                    p.x = x;
                    p.y = y;
                }
            }
            frame.releaseImages();
        };
        // (the frames are read in centre, where their spots are known)
        Ahead ahead(files, hotX, hotY, workers, 2 * workers, centre,
                    [](const QString &, const std::vector<int> &, const std::vector<int> &, Ahead::Frame &) {});
        for (int k = 0; k < framesWithPeaks.size(); ++k) {
            const int i = framesWithPeaks.at(k);
            pumpProgress(i + 1);
            Ahead::Frame frame = ahead.take(k, [] {
                QCoreApplication::processEvents();
                return true;
            });
            frame.releaseImages();
            if (!frame.result.hasImage ||
                !acceptFrameSize(files.at(k), frame.result.width, frame.result.height, frame.notes.mrcMode, false))
                continue;
            peaksPerFrame[i] = frame.result.peaks;
        }
    }
    endProgress();
    return peaksPerFrame;
}

void MainWindow::refineCellFromDifferenceVectors(const QVector<QList<Peak3D>> &peaksPerFrame)
{
    const QVector<QList<Peak3D>> filtered =
        filterPeaksByIntensity(peaksPerFrame, refineIntensityLowBox->value(), refineIntensityHighBox->value());
    const bool subpixel = refineSubpixelCheck->isChecked();
    // Without the profile refit the peaks still stand at the whole pixel
    // of their band-passed maximum, up to half a pixel and more off their
    // spot; a difference vector of them carries both errors into the cell.
    QVector<QList<Peak3D>> framePeaks = subpixel ? refinePeakPosition(filtered) : centrePeaksOnSpots(filtered);

    DifferenceVectorSettings settings;
    settings.pixelSize = constants.pixelSize;
    settings.stretchAmplitude = constants.stretchAmplitude;
    settings.stretchAzimuth = constants.stretchAzimuth;
    // The difference vectors between the lattice points the peaks stand
    // for, with the stretching shown applied as to the 2D differences: a
    // 2D difference leaves out the two points' depths along the beam.
    EwaldGeometry geometry = currentEwaldGeometry();
    geometry.applyStretching = true;
    geometry.stretchAmplitude = settings.stretchAmplitude;
    geometry.stretchAzimuth = settings.stretchAzimuth;
    settings.fromLatticePoints =
        placeOnLatticeRays(framePeaks, shifts.shiftCorrections, series.tiltAngles, geometry, cell.unitCellBasis);
    const bool output = outputPeakListCheck->isChecked();
    settings.diagnostics = output;

    // The vectors are collected (and the pairs freed) on a thread of their
    // own while the window takes its events.
    QVector<QList<PeakPair>> pairs = buildPeakPairs(framePeaks);
    const DifferenceVectorData data = runOffWindowThread([&pairs, &settings] {
        DifferenceVectorData collected = collectDifferenceVectors(pairs, settings);
        pairs = QVector<QList<PeakPair>>();
        return collected;
    });
    endProgress();
    if (output)
        messageEdit->appendMessage(QString());
    QApplication::processEvents();

    messageEdit->appendMessage(tr("%1 pairs of peaks with the same indices (difference 0 0 0) left out.")
                                   .arg(data.sameIndexPairs));
    messageEdit->appendMessage(tr("%1 groups and %2 difference vectors rejected due to high std in d*.")
                                   .arg(data.rejectedGroups)
                                   .arg(data.rejectedVectors));
    messageEdit->appendMessage(tr("Total number of difference vectors for refinement: %1").arg(data.keptGroups));
    if (output)
        messageEdit->appendMessage(data.keptGroupTable);

    CellParameters refined;
    if (!cellParametersFromBasis(cell.unitCellBasis, refined.a, refined.b, refined.c, refined.alpha, refined.beta,
                                 refined.gamma)) {
        messageEdit->appendMessage(tr("Warning: co-planar reciprocal basis vectors!"), Qt::red);
        return;
    }
    const CellEsds startEsds = cell.esdsOfCellInForce();
    const CellParameters startCell = refined;
    // No more observations than parameters: the fit would be exact and
    // its cell meaningless; the rows below then use the starting cell (the
    // refusal says that it stays).
    if (data.observations.size() <= kCellParameterCount) {
        messageEdit->appendMessage(
            tr("Too few difference-vector groups for refinement: %1 observations for %2 cell parameters. The cell "
               "is left unchanged. Widen the \"d* Range\" and \"Intensity Range\" boxes to keep more peak pairs.")
                .arg(data.observations.size())
                .arg(kCellParameterCount),
            Qt::red);
    } else {
        // the refined cell against the merged reflections the cell was
        // found on, at the indexing tolerance
        const QList<Vec3D> startBasis = cell.unitCellBasis;
        const QList<Peak3D> merged = peaks.mergedPeaks;
        const float tolerance = float(params.indexThreshold);
        const CellJudge judge = [&](const CellParameters &cellRefined) {
            return cellFitOnReflections(startBasis, cellRefined, merged, tolerance);
        };
        const int groups = data.keptGroups;
        // the refined cell's e.s.d.s, larger where the cells refined without
        // each run of frames scatter more, and both cells', larger where the
        // two differ beyond them
        CellEsds refinedEsds, comparedStartEsds = startEsds;
        const CellChooser choose = [&](const UclsRefinement &r, const CellFitOnReflections &onReflections) {
            const QList<int> runs = recordFrameBlocks(data, kJackknifeFrameRuns);
            QList<QList<Peak3D>> leftOut;
            for (int i = 0; i + 1 < runs.size(); ++i)
                leftOut << observationsWithoutFrames(data, runs.at(i), runs.at(i + 1));
            const CellEsdsOfBoth both =
                esdsAgainstEachOther(refinedCellEsdsOverRuns(r, leftOut), r.after, startEsds, startCell);
            refinedEsds = both.refined;
            comparedStartEsds = both.start;
            return chooseCellInUse(r, groups, both.start, refinedEsds, onReflections);
        };
        const RefinementOutcome outcome =
            refineAndReport(messageEdit, data.observations, refined.a, refined.b, refined.c, refined.alpha,
                            refined.beta, refined.gamma, merged.isEmpty() ? CellJudge() : judge, choose);
        if (outcome.choice.refinedInUse)
            adoptRefinedCell(outcome.onReflections.refinedBasis, refinedEsds);
        CellInUseChoice choice = outcome.choice;
        if (!outcome.refined) {
            choice = CellInUseChoice();
            choice.reason = CellInUseReason::RefinedWarned;
        }
        const CellEsds &inUseEsds = choice.refinedInUse ? refinedEsds : comparedStartEsds;
        messageEdit->appendMessage(cellInUseLine(choice, refined, inUseEsds), Qt::black);
    }

    const PairRowLayout layout = pairRowLayout(output, subpixel, isNearReferenceCell(refined));
    const QString table = pairDiagnosticTable(data, refined, settings, layout);
    endProgress();
    if (output)
        messageEdit->appendMessage(table);
    QApplication::processEvents();

    // Too few groups for a refinement to rest on: which window of the same
    // peaks would give enough (the boxes stay as the user set them).
    if (data.keptGroups < kObservationsForTrust) {
        const double low = std::min(refineDStarLowBox->value(), refineDStarHighBox->value());
        const double high = std::max(refineDStarLowBox->value(), refineDStarHighBox->value());
        const DStarWindow window =
            dStarWindowForGroups(framePeaks, low, high, kObservationsForTrust, cell.spaceGroup, settings);
        const QString held = tr("The \"d* Range\" of %L1 to %L2 \u00C5\u207B\u00B9 holds %L3 difference-vector "
                                "groups of these peaks, fewer than the %L4 a refinement should rest on.")
                                 .arg(low, 0, 'g', 4)
                                 .arg(high, 0, 'g', 4)
                                 .arg(data.keptGroups)
                                 .arg(kObservationsForTrust);
        if (window.found)
            messageEdit->appendMessage(held + QLatin1Char(' ') +
                                           tr("A \"d* Range\" of %L1 to %L2 \u00C5\u207B\u00B9 holds %L3; the "
                                              "boxes are left as they are.")
                                               .arg(window.low, 0, 'g', 4)
                                               .arg(window.high, 0, 'g', 4)
                                               .arg(window.groups),
                                       Qt::black);
        else
            messageEdit->appendMessage(held + QLatin1Char(' ') +
                                           tr("No \"d* Range\" holds more: %L1 to %L2 \u00C5\u207B\u00B9, as wide "
                                              "as the peaks of a frame reach, holds %L3. Widen the \"Intensity "
                                              "Range\" to keep more peaks.")
                                               .arg(window.low, 0, 'g', 4)
                                               .arg(window.high, 0, 'g', 4)
                                               .arg(window.groups),
                                       Qt::black);
    }
}

void MainWindow::adoptRefinedCell(const QList<Vec3D> &basis, const CellEsds &esds)
{
    // (a preview of a transformed cell is taken back first)
    if (testCellButton->isChecked())
        testCellButton->setChecked(false);
    cell.candidateBasis = basis;
    updateUnitCell();
    cell.esdsBasis = cell.unitCellBasis;
    cell.esds = esds;
    saveProjectUnitCellFile();
    // The indices of the indexed reflections stay: the refined cell is the
    // same lattice. The .p4p file that indexing wrote takes its cell.
    const QString p4pPath = resultFilePath(QStringLiteral(".p4p"));
    QByteArray line;
    if (p4pPath.isEmpty() || !QFileInfo::exists(p4pPath) || !p4pCellLine(cell.unitCellBasis, line))
        return;
    if (saveFileWhole(p4pPath, line))
        messageEdit->appendMessage(tr("%1>p4p file written: %2").arg(timeStamp(), MessageEdit::escaped(p4pPath)),
                                   Qt::black);
    else
        messageEdit->appendMessage(tr("Failed to open %1 for writing.").arg(MessageEdit::escaped(p4pPath)),
                                   QColor(0xFF, 0, 0));
}
