// Command of reciprocal/cubiccell.cpp
//
// The experimental cubic-cell search and refinement: the cubic test cell
// oriented like the unit cell, its three angles fitted to the reflections.
// No control starts them; the unit cell is read, never changed.
#include "state/constants.h"
#include "app/mainwindow.h"
#include "reciprocal/cubiccell.h"
#include "reciprocal/peakpairs.h"
#include "reciprocal/tiltrefinement.h"
#include "viewers/messageedit.h"

#include <cmath>

namespace {

// Fits the orientation of a cubic test cell to reflections, starting from the basis of the present
// unit cell. cubicStartOrientation has to succeed first, because it fills the list of three angles
// that the fits then refine in place. The two commands differ in their fit: one goes through
// fitCubicOrientation, the other stores filtered reflections in cellFitPeaks and runs a residual
// function. Both end in logCubicOutcome, which turns the angles back into a basis, and both return
// an empty list when no start was found.
QList<Vec3D> basisOfAngles(const QList<double> &angles)
{
    return cubicReciprocalBasis(float(angles.value(0)), float(angles.value(1)), float(angles.value(2)));
}

// "Refinement returned value", the values and errors, the refined basis.
QList<Vec3D> logCubicOutcome(MainWindow *w, int info, const QList<double> &angles, const QList<double> &errors)
{
    w->messageEdit->appendMessage(MainWindow::tr("Refinement returned value: %1").arg(info));
    w->messageEdit->appendMessage(valueListLine(QStringLiteral("Values after refinement:"), angles, false));
    w->messageEdit->appendMessage(valueListLine(QStringLiteral("Errors:"), errors, false));
    const QList<Vec3D> basis = basisOfAngles(angles);
    w->messageEdit->appendMessage(MainWindow::tr("Unit cell after refinement:"));
    for (const QString &line : basisVectorLines(basis))
        w->messageEdit->appendMessage(line);
    return basis;
}

float lengthOf(const Vec3D &v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

float dotOf(const Vec3D &u, const Vec3D &v)
{
    return u.x * v.x + u.y * v.y + u.z * v.z;
}

} // namespace

int MainWindow::fitCubicOrientation(const QList<Peak3D> &reflections, QList<double> &parameters,
                                    QList<double> &errors)
{
    // Returns before any fit runs, leaving both lists as passed in, so testFindCubicCell then goes
    // on with its start angles and an empty error list.
    if (reflections.isEmpty() || parameters.isEmpty())
        return 0;
    const LmdifFitOutcome outcome = fitCubicOrientationAngles(reflections, parameters, errors);
    // The refusal counts three values per reflection: 2 reflections and 3 angles are reported as 6
    // and 3. The result lines below are logged after a refusal too.
    if (outcome.refused)
        logFitRefusal(3 * reflections.size(), parameters.size());
    messageEdit->appendMessage(tr("Refinment result: %1, fev: %2").arg(outcome.info).arg(outcome.evaluations));
    messageEdit->appendMessage(tr("covfac: %1").arg(outcome.covfac, 0, 'g', 6));
    return outcome.info;
}

bool MainWindow::cubicStartOrientation(const QString &startLine, int trials, QList<double> &angles)
{
    BasisPrologue prologue;
    if (!logBasisPrologue(startLine, prologue))
        return false;
    float theta = 0.0f, phi = 0.0f;
    // The vector a alone gives theta and phi; b and c serve the search for the remaining angle.
    cubicPolarAngles(prologue.a, theta, phi);
    const CubicSpinSearch spin = searchCubicSpin(theta, phi, prologue.b, prologue.c, trials);
    messageEdit->appendMessage(tr("Alpha:%1").arg(double(spin.psi), 0, 'g', 6));
    messageEdit->appendMessage(tr("Unit cell before refinement:"));
    logBasisVectors(cubicReciprocalBasis(theta, phi, spin.psi));
    // basisOfAngles reads the angles back by position, so the order theta, phi, psi has to stay.
    angles = {double(theta), double(phi), double(spin.psi)};
    messageEdit->appendMessage(valueListLine(QStringLiteral("Initial values:"), angles, false));
    return true;
}

QList<Vec3D> MainWindow::testFindCubicCell(QList<Peak3D> reflections)
{
    QList<double> angles;
    if (!cubicStartOrientation(tr("\nRunning unit cell refinement for garnet..."), 1000, angles))
        return {};
    QList<double> errors;
    const int info = fitCubicOrientation(reflections, angles, errors);
    const QList<Vec3D> basis = logCubicOutcome(this, info, angles, errors);
    // The basis is reciprocal, so each length is inverted: a vector of length 0.1 is logged as 10.
    messageEdit->appendMessage(tr("Len: %1, %2, %3")
                                   .arg(1.0 / double(lengthOf(basis[0])), 0, 'g', 6)
                                   .arg(1.0 / double(lengthOf(basis[1])), 0, 'g', 6)
                                   .arg(1.0 / double(lengthOf(basis[2])), 0, 'g', 6));
    // The vectors of a cubic cell are perpendicular, so these products should be close to 0.
    messageEdit->appendMessage(tr("DotProduct: %1, %2, %3")
                                   .arg(double(dotOf(basis[0], basis[1])), 0, 'g', 6)
                                   .arg(double(dotOf(basis[0], basis[2])), 0, 'g', 6)
                                   .arg(double(dotOf(basis[1], basis[2])), 0, 'g', 6));
    return basis;
}

QList<Vec3D> MainWindow::refineCubicUnitCell(QList<Peak3D> reflections)
{
    QList<double> angles;
    if (!cubicStartOrientation(tr("\nRunning cubic unit refinement..."), 10000, angles))
        return {};
    // The fit call below is given only the number of reflections, not the list, so the member has
    // to be filled first.
    cellFitPeaks = excludeFixedReflections(filterReflections(reflections, 100.0, 100.0));
    QList<double> errors;
    const int info = runLmdifFit(cubicCellFitResidual, cellFitPeaks.size(), angles, errors);
    return logCubicOutcome(this, info, angles, errors);
}
