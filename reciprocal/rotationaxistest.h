// The rotation-axis test: the peaks of consecutive frames linked into
// chains by their beam-relative 2D positions, and the direction of the
// rotation axis on the frames estimated from where the chains start: the
// line through the beam centre from which the chain starts lie farthest
// (two histograms over 0.0 .. 179.9 degrees), and the mean normal vectors
// of the starts on either side of the 49.5 degree line with the axes
// perpendicular to them. Angles count counter-clockwise on the screen, the
// frame's y axis pointing down.
#ifndef TESRAP_RECIPROCAL_ROTATIONAXISTEST_H
#define TESRAP_RECIPROCAL_ROTATIONAXISTEST_H

#include "state/windowstate.h"
#include "crystal/peak3d.h"

#include <QList>
#include <QString>

#include <functional>
#include <vector>

constexpr int kRotationAxisBins = 1800;  // 0.1 degree each

// Chains of the peaks of every frame, in the order they were closed: a
// chain whose last peak lies 4 or more frames back is closed before frame i;
// each peak of frame i joins the open chain whose last peak (as it was
// before frame i) lies nearest on x, y, first of equals, when that distance
// is below maxDistance2D (pixels), and starts a chain otherwise.
// frameStarted(i) runs at the top of every frame.
QList<QList<Peak3D>> linkPeakChains(const QList<QList<Peak3D>> &peaksPerFrame, double maxDistance2D,
                                    const std::function<void(int)> &frameStarted = {});

struct RotationAxisTest
{
    QList<QList<Peak3D>> chains;
    int peakCount = 0;
    QString chainTable;       // one line per chain
    std::vector<double> sum1; // per 0.1 degree: sum of squared distances of the chain starts from the line
    std::vector<double> sum2; // the same, each divided by its chain's length
    QString histogram;        // one line per bin
    double maxAngleUnweighted = 0;
    double maxAngleWeighted = 0;
    double normalAzimuth[2] = {0, 0};  // degrees
    double tiltAxis[2] = {0, 0};       // degrees
};

// The test on chains already linked. The chain table places every chain's
// first peak on its frame through the beam centre and that frame's shift
// correction; a frame without one shows "-" there.
RotationAxisTest analyseRotationAxis(const QList<QList<Peak3D>> &chains, const ShiftState &shifts);

// The chain table's heading, as logged before it.
QString rotationAxisChainHeader();
QString rotationAxisHistogramHeader();

#endif
