// 3D peak merging: links the peaks of consecutive frames into reflection
// chains, reduces every chain to one reflection (by its strongest peak or by
// a line integral along the chain), sets too long chains apart as streaks,
// and fits a Lorentzian to every reflection's rocking curve.
//
// Plain functions over peaks, tilts, shifts and the beam centre; the merging
// command of the main window reads its inputs from the window and calls
// these. In a chain, x and y of every peak are relative to its frame's beam
// centre on the aligned frame (without the stretching correction).
#ifndef TESRAP_RECIPROCAL_PEAKMERGING_H
#define TESRAP_RECIPROCAL_PEAKMERGING_H

#include "crystal/peak3d.h"

#include <QList>
#include <QPointF>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

class BackgroundBlocks;

// Beam centre of every frame: the centre plus the frame's shift. A frame
// without a shift correction has the bare centre.
struct FrameCentres
{
    QList<QPointF> shifts;  // pixels, one per frame
    double beamCenterX = 0.0;
    double beamCenterY = 0.0;

    QPointF centre(int frame) const
    {
        if (frame >= 0 && frame < shifts.size())
            return QPointF(beamCenterX + shifts.at(frame).x(), beamCenterY + shifts.at(frame).y());
        return QPointF(beamCenterX, beamCenterY);
    }
};

// The merging parameters; the four distances in pixels as the page shows
// them. maxDistance2D is compared on the frames, the other three after
// multiplication by pixelSize in reciprocal space.
struct MergingParameters
{
    double minDistance3D = 10.0;
    double maxDistance2D = 5.0;
    double maxLength3D = 30.0;
    double minLength2D = 0.0;
    double pixelSize = 0.001;       // Å^-1 per pixel
    double tiltRelaxation = 0.0;    // degrees, spread linearly over the series
    bool lineIntegration = false;   // "3D Integration", else "Maximum"
    bool useIntensity2D = true;     // "2D Integration", else "Point"
};

// Links the peaks of a group into chains, frame by frame. The peaks taken
// from frame i are those of shownPeaksPerFrame[i] whose id is flagged (an id
// outside the flags is not), in list order, with x, y made relative to the
// beam centre of frame i. Before frame i, an open chain whose last peak lies
// more than minDistance3D * pixelSize from the plane of frame i is closed;
// each peak of the frame joins the open chain whose last peak (as it was
// when the frame began) is nearest on the frame, when that is closer than
// maxDistance2D, else it starts a new chain. The result: the chains in the
// order they were closed, then those still open. tiltAngles must hold an
// entry per frame. onFrame(i) is called at every tenth frame and at the
// last.
QList<QList<Peak3D>> buildReflectionChains(const QList<QList<Peak3D>> &shownPeaksPerFrame,
                                           const std::vector<char> &flags, const FrameCentres &centres,
                                           const QList<double> &tiltAngles, const MergingParameters &p,
                                           const std::function<void(int frame)> &onFrame = {});

// "Maximum": the intensity-weighted centroid of the chain with the
// strongest peak's frame position, intensity and tilt. The weight is
// intensity2D with useIntensity2D, else intensity. False, out untouched,
// when no weight is positive.
bool mergeReflectionsMax(Peak3D &out, const QList<Peak3D> &chain, bool useIntensity2D,
                         const FrameCentres &centres);
// "3D Integration": centroid and representative weighted by the point
// intensity; intensity = 100 x the line integral along the chain sorted by
// tilt (terms from intensity2D with useIntensity2D). False, out untouched,
// for fewer than two peaks or no positive point intensity.
bool mergeReflectionsLineIntegration(Peak3D &out, const QList<Peak3D> &chain, bool useIntensity2D,
                                     const FrameCentres &centres);

// Length of a chain in reciprocal space: |first.xyz - last.xyz|, single
// precision; 0 for an empty chain.
float chainLength(const QList<Peak3D> &chain);

// What merging makes of the chains.
struct MergeResult
{
    QList<Peak3D> merged;          // one record per merged chain, id = chain index
    QList<Peak3D> output;          // merged records and streak peaks, in chain order
    QList<int> streakIndices;      // positions of the streak peaks in output
    QList<float> abnormalLengths;  // lengths of the chains shorter than minLength2D, in chain order
    int peakCount = 0;             // peaks in all chains
};

// Streaks (longer than maxLength3D) give their peaks back in frame pixels
// with id = chain index; chains shorter than minLength2D give nothing;
// the others are merged by the chosen rule.
void mergeChains(const QList<QList<Peak3D>> &chains, const MergingParameters &p, const FrameCentres &centres,
                 MergeResult &result);

// ---- rocking curves

// The curve of chain id: frame + 1 of every peak appended to frames, the
// intensities (intensity2D with useIntensity2D) replacing intensities.
// False, both untouched, when id names no chain.
bool reflectionChainData(const QList<QList<Peak3D>> &chains, int id, bool useIntensity2D,
                         QVector<double> &frames, QVector<double> &intensities);

// Inclusive range of 1-based frame numbers of the beam-tilt sweep holding
// the curve's first maximum; the upper bound is n + 1 when the sweep runs to
// the end. False, bounds untouched, for unequal or empty vectors or a
// maximum outside 1..n (n = number of flags).
bool continuousBeamTiltSeriesBound(const QVector<double> &frames, const QVector<double> &intensities,
                                   const QList<bool> &tiltSegmentStarts, int &lower, int &upper);
// The points whose truncated frame number lies in lower..upper, in order;
// empty for unequal vectors.
QList<QPointF> extractSubChain(const QVector<double> &frames, const QVector<double> &intensities, int lower,
                               int upper);
// The points of the sweep that holds the maximum; empty without a range.
QList<QPointF> beamTiltSeriesDataForFitting(const QVector<double> &frames, const QVector<double> &intensities,
                                            const QList<bool> &tiltSegmentStarts);

// Fits y = p0 / ((x - p1)^2 / p2^2 + 1) to the points by Levenberg-Marquardt
// from the start values (replaced by the results); e0..e2 the standard
// uncertainties (not finite for exactly three points). Returns lmdif's info
// (0 for fewer than three points).
int fitLorentzianCurve(const QList<QPointF> &points, double &p0, double &p1, double &p2, double &e0, double &e1,
                       double &e2);
// With three or more points: results := first frame, last frame, largest
// intensity, its frame, point count, fit status, p0, p1, p2, e0, e1, e2.
// With fewer the results stay as they were.
void fitIntensity(const QList<QPointF> &points, QList<double> &results);

// Fills fitHeight, fitCentre and fitHalfWidth of every record from the fit
// of its chain's curve within the sweep of its maximum; a curve of fewer
// than three points there gives the record's own intensity, frame + 1 and
// 0. Records whose id names no chain are left alone. The fits run on up to
// `workers` threads (0: the processors, at most eight); the result is the
// same on any number.
void fitRockingCurves(QList<Peak3D> &merged, const QList<QList<Peak3D>> &chains,
                      const QList<bool> &tiltSegmentStarts, bool useIntensity2D, int workers = 0);

// fitRockingCurves on threads of its own (-1: as many as fitRockingCurves
// uses) while the caller goes on: the fits start with copies of the records
// (the chains and flags shared), and finish() has the caller fit what is
// left, waits for the rest and writes fitHeight, fitCentre and fitHalfWidth
// into merged, which must hold the same records in the same order, as
// fitRockingCurves would have. The destructor waits for the fits.
class RockingCurveFitsInBackground
{
public:
    RockingCurveFitsInBackground(const QList<Peak3D> &merged, const QList<QList<Peak3D>> &chains,
                                 const QList<bool> &tiltSegmentStarts, bool useIntensity2D, int threads = -1);
    ~RockingCurveFitsInBackground();
    RockingCurveFitsInBackground(const RockingCurveFitsInBackground &) = delete;
    RockingCurveFitsInBackground &operator=(const RockingCurveFitsInBackground &) = delete;

    void finish(QList<Peak3D> &merged);

private:
    std::vector<Peak3D> records_;
    QList<QList<Peak3D>> chains_;
    QList<bool> tiltSegmentStarts_;
    bool useIntensity2D_;
    std::unique_ptr<BackgroundBlocks> fits_;
};

// 1000 samples of the Lorentzian over frameRange.x() .. frameRange.y() (the
// end itself not sampled).
QVector<QPointF> calcFittedCurveData(double height, double centre, double halfWidth, const QPointF &frameRange);

// x of every interior point above both neighbours and at least a tenth of
// the highest y; empty for fewer than three points.
QList<double> findPeaksInCurve(const QList<QPointF> &points);

#endif
