// Sub-pixel positions of peaks on a frame by the 2D Lorentzian profile fit,
// the refitted copies of indexed peaks and the lines of the two refit
// reports.
#ifndef TESRAP_FRAMES_PEAKREFINEMENT_H
#define TESRAP_FRAMES_PEAKREFINEMENT_H

#include "crystal/peak3d.h"
#include "image/imgobj.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <vector>

// Fit constants of the position refinement: window half-size, the
// saturation level (pixels at or above it carry no weight) and the radius
// about each other peak of the frame whose pixels stay out of a fit.
constexpr int kPeakRefitWindow = 20;
constexpr double kPeakRefitSaturation = 3500.0;
constexpr double kPeakRefitNeighbourRadius = 4.0;

// Fits every (xs[i], ys[i]) in turn with the 2D Lorentzian profile on a
// local background plane, the pixels about the other peaks of the lists
// left out, and moves it to the fitted centre where the fit converged
// inside its window; elsewhere the peak keeps its start. One eleven-value
// fit result per peak; *converged (when given) says for each peak whether
// it was moved. Empty, lists unchanged, when the lists differ in length or
// are empty.
QList<std::vector<double>> fitPeakProfiles(const CImgObj<float> &image, QList<double> &xs, QList<double> &ys,
                                           int window, double saturation, QList<bool> *converged = nullptr);

// Report line of the in-place refinement: line number, frame (1-based),
// rounded h k l, intensity, position before and after, centre
// uncertainties.
QString onFrameReportLine(int number, int frame, const Peak3D &before, const Peak3D &after,
                          const std::vector<double> &fit);

// What the refinement on a copy needs to know of the peak's frame.
struct RefitFrameGeometry
{
    QPointF beamCentre;            // beam centre of the frame, pixels
    double pixelSize = 0.001;      // Å^-1 per pixel
    double rotationAxisAngle = 0;  // degrees
};

// The refitted copy and its 25-column report line.
struct RefittedPeak
{
    Peak3D peak;
    QString reportLine;
};

// The copy of peak refitted to (fittedX, fittedY): x, y the fitted centre,
// xCentred, yCentred the position before the fit, xyz the uncertainties
// of the fitted centre and the fit's termination code.
RefittedPeak refitPeakCopy(const Peak3D &peak, double fittedX, double fittedY, const std::vector<double> &fit,
                           const RefitFrameGeometry &geometry);

#endif
