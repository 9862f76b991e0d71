// The projections A, B, C of a*, b*, c* onto one frame (pixels per unit of
// index), fitted to the 2D differences of indexed peak pairs on that frame:
// two peaks whose indices differ by (dh, dk, dl) lie dh A + dk B + dl C
// apart. The start is solved exactly from the first three pairs; the fit is
// a six-parameter Levenberg-Marquardt fit in double precision with the x
// and the y error of every pair as its residuals.
#ifndef TESRAP_RECIPROCAL_PROJECTIONFIT_H
#define TESRAP_RECIPROCAL_PROJECTIONFIT_H

#include "crystal/peak3d.h"

#include <QList>

#include <array>
#include <vector>

// The difference record of a pair: x, y the 2D difference first minus
// second with the stretching correction (amplitude in percent, azimuth in
// degrees) applied; h, k, l the rounded index difference.
Peak3D projectionRecord(const PeakPair &pair, double amplitude, double azimuth);

// P, row by row: (Ax, Bx, Cx), (Ay, By, Cy), (0, 0, 0), solved exactly from
// the first three records. False, P untouched, with fewer than three
// records or when their index differences fail the determinant test
// (singular or left-handed).
using ProjectionMatrix = std::array<std::array<double, 3>, 3>;
bool solveProjectionStart(const QList<Peak3D> &records, ProjectionMatrix &P);

// P times (h, k, l): the separation the solution predicts for a record.
std::array<double, 3> predictedSeparation(const ProjectionMatrix &P, double h, double k, double l);

// Parameters (Ax, Ay, Bx, By, Cx, Cy). The records live in one list shared
// by every fit (the least-squares driver hands the residual function no
// data of its own), so fits of this kind run one at a time.
class FrameProjectionFit
{
public:
    explicit FrameProjectionFit(int n);

    // Taken only when p holds exactly n values.
    void setParameters(const std::vector<double> &p);
    std::vector<double> parameters() const { return params; }
    std::vector<double> errors() const { return errs; }
    // Copies the records into the shared list and fits to that list.
    void setPeaks(const QList<Peak3D> &records);
    // -1 without records; 0, nothing run and nothing changed, when the
    // records give fewer residuals (two each) than there are parameters;
    // otherwise the driver's result code, the parameters and their errors
    // updated.
    int run();
    // Sum of the squared distances between the records and the model at the
    // current parameters; -1 without records.
    double sumOfSquares() const;

    // The driver's residual function: x and y error of every record.
    static int residuals(void *p, int m, int n, const double *x, double *fvec, int iflag);

private:
    int n;
    std::vector<double> params;
    std::vector<double> errs;
    const QList<Peak3D> *records = nullptr;
};

#endif
