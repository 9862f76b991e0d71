/*
 * Moves peaks to the centres of profile fits made on a frame and turns the outcome into peak
 * copies and fixed-column report text. The position lists go through the fit first; the value
 * vector it gives for a peak is then handed, with that peak, to one of the two report functions.
 * Both look up uncertainties through the same bounds-checked helper, so a short or empty vector
 * still yields a full line. No state is kept between calls.
 */
#include "frames/peakrefinement.h"

#include "fit/lorentzian2dfit.h"
#include "fit/spotbackgroundfit.h"
#include "reciprocal/ewaldgeometry.h"

#include <cmath>

namespace {

const double kPi = 3.14159265358979323846;

// The width is a minimum: 12345.678 with width 6 and one decimal gives the seven characters
// 12345.7, uncut.
QString fixed(double v, int width, int decimals)
{
    return QStringLiteral("%1").arg(v, width, 'f', decimals);
}

int rounded(double v)
{
    return int(roundHalfAway(v));
}

// An entry past the end reads as -1.0. Only the upper bound is checked, so index must not be
// negative.
double fitValue(const std::vector<double> &fit, int index)
{
    return index < int(fit.size()) ? fit[size_t(index)] : -1.0;
}

} // namespace

QList<std::vector<double>> fitPeakProfiles(const CImgObj<float> &image, QList<double> &xs, QList<double> &ys,
                                           int window, double saturation, QList<bool> *converged)
{
    QList<std::vector<double>> results;
    if (converged)
        converged->clear();
    if (xs.size() != ys.size() || xs.isEmpty())
        return results;
    results.reserve(xs.size());
    // every peak's neighbours as they were found
    const std::vector<double> startX(xs.cbegin(), xs.cend()), startY(ys.cbegin(), ys.cend());
    for (int i = 0; i < xs.size(); ++i) {
        // Start and neighbours come from the copies, not from xs and ys, which change during the
        // loop; the results therefore do not depend on the order of the peaks.
        const SpotOnBackgroundFit fit = fitLorentzian2DOnBackground(image, startX[size_t(i)], startY[size_t(i)], window,
                                                                    saturation, startX, startY,
                                                                    kPeakRefitNeighbourRadius);
        // Appended for failed fits too, so that entry i stays with peak i.
        results.append(fit.values);
        if (fit.converged) {
            xs[i] = fit.x;
            ys[i] = fit.y;
        }
        if (converged)
            converged->append(fit.converged);
    }
    return results;
}

// Each arg() fills the lowest marker left, so the calls must keep the order of the columns.
QString onFrameReportLine(int number, int frame, const Peak3D &before, const Peak3D &after,
                          const std::vector<double> &fit)
{
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11 %12\n")
        .arg(number, 4)
        .arg(frame + 1, 4)
        .arg(rounded(before.h), 4)
        .arg(rounded(before.k), 4)
        .arg(rounded(before.l), 4)
        .arg(before.intensity, 8, 'f', 1)
        .arg(before.x, 8, 'f', 1)
        .arg(before.y, 8, 'f', 1)
        .arg(after.x, 8, 'f', 1)
        .arg(after.y, 8, 'f', 1)
        .arg(fitValue(fit, SpotFitErrorsBegin + 1), 10, 'f', 4)
        .arg(fitValue(fit, SpotFitErrorsBegin + 3), 10, 'f', 4);
}

// Needs a peak whose xCentred and yCentred are still relative to the beam centre. The returned
// copy holds frame positions there and must not be passed in again.
RefittedPeak refitPeakCopy(const Peak3D &peak, double fittedX, double fittedY, const std::vector<double> &fit,
                           const RefitFrameGeometry &geometry)
{
    const QPointF before(peak.x, peak.y);
    const QPointF cOld = before - geometry.beamCentre;
    const QPointF cNew = QPointF(fittedX, fittedY) - geometry.beamCentre;
    // The stretching factor of the peak's own centring; a peak on the
    // column (or row) of the beam centre gives it by its other coordinate,
    // and one at the centre itself has none.
    double s = 1.0;
    // With the centre at x = 500, a peak at 600 and xCentred 110, s is 1.1; a fitted x of 602 then
    // gives u = 112.2. The tests against zero guard the divisions.
    if (cOld.x() != 0.0)
        s = peak.xCentred / cOld.x();
    else if (cOld.y() != 0.0)
        s = peak.yCentred / cOld.y();
    const double u = s * cNew.x(), v = s * cNew.y();
    const int h = rounded(peak.h), k = rounded(peak.k), l = rounded(peak.l);
    const double g = std::sqrt(double(h * h + k * k + l * l));
    const double radius = std::sqrt(u * u + v * v);
    // The sign of v is turned so that angles grow towards smaller y: u = 0, v = -5 gives 90
    // degrees, while v = 5 gives -90, stored as 270.
    double azimuth = std::atan2(-v, u) * 180.0 / kPi;
    if (azimuth < 0.0)
        azimuth += 360.0;
    const double xError = fitValue(fit, SpotFitErrorsBegin + 1);
    const double yError = fitValue(fit, SpotFitErrorsBegin + 3);
    const double code = fitValue(fit, SpotFitInfo);

    RefittedPeak out;
    out.peak = peak;
    out.peak.x = fittedX;
    out.peak.y = fittedY;
    out.peak.xCentred = peak.x;
    out.peak.yCentred = peak.y;
    out.peak.xyz = Vec3D(float(xError), float(yError), float(code));

    // Axis distance and axis angle use the position before the fit; radius, azimuth and the ratios
    // to g use the fitted one. Indices 0 0 0 make g zero, and the ratios are then written as 0.
    const QString fields[] = {
        QStringLiteral("%1").arg(peak.frame + 1, 4),
        QStringLiteral("%1").arg(h, 3),
        QStringLiteral("%1").arg(k, 3),
        QStringLiteral("%1").arg(l, 3),
        fixed(peak.intensity, 8, 1),
        fixed(radius * geometry.pixelSize, 6, 4),
        fixed(distanceToAxisLine(geometry.beamCentre, geometry.rotationAxisAngle, before), 8, 1),
        fixed(geometry.beamCentre.x(), 8, 2),
        fixed(geometry.beamCentre.y(), 8, 2),
        fixed(peak.x, 8, 1),
        fixed(peak.y, 8, 1),
        fixed(fittedX, 8, 2),
        fixed(fittedY, 8, 2),
        fixed(u, 8, 2),
        fixed(v, 8, 2),
        fixed(azimuth, 6, 1),
        fixed(angleToAxisLine(geometry.beamCentre, geometry.rotationAxisAngle, before), 8, 1),
        fixed(g > 0.0 ? std::sqrt(cNew.x() * cNew.x() + cNew.y() * cNew.y()) / g : 0.0, 8, 3),
        fixed(g > 0.0 ? radius / g : 0.0, 8, 3),
        fixed(fittedX - peak.x, 8, 2),
        fixed(fittedY - peak.y, 8, 2),
        fixed(xError, 8, 4),
        fixed(yError, 8, 4),
        QString::number(code),
        QString::number(peak.group),
    };
    // The blank between fields keeps values that outgrow their width apart.
    for (const QString &f : fields) {
        if (!out.reportLine.isEmpty())
            out.reportLine += QLatin1Char(' ');
        out.reportLine += f;
    }
    out.reportLine += QLatin1Char('\n');
    return out;
}
