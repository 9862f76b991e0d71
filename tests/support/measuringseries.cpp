/*
 * Recovers an elliptical stretch from text lines of directions and ratios by linear least squares,
 * and supplies a small series spec with a given stretch and the true peak lists of a generated
 * series. Azimuths are those of axes, so they repeat after 180 degrees.
 */
#include "support/measuringseries.h"

#include <QString>

#include <cmath>

StretchingFit fitStretchingLines(const QStringList &lines)
{
    const double pi = 3.14159265358979323846;
    // normal equations of 1/ratio = a0 + a1 cos 2t + a2 sin 2t
    double N[3][3] = {}, b[3] = {};
    StretchingFit fit;
    for (const QString &line : lines) {
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Lines without exactly nine fields are skipped; the eighth is the direction in degrees,
        // the ninth the ratio.
        if (f.size() != 9)
            continue;
        bool ok1 = false, ok2 = false;
        const double t = f[7].toDouble(&ok1) * pi / 180.0;
        const double ratio = f[8].toDouble(&ok2);
        if (!ok1 || !ok2 || ratio <= 0.0)
            continue;
        const double row[3] = {1.0, std::cos(2 * t), std::sin(2 * t)};
        for (int i = 0; i < 3; ++i) {
            b[i] += row[i] / ratio;
            for (int j = 0; j < 3; ++j)
                N[i][j] += row[i] * row[j];
        }
        ++fit.peaks;
    }
    // Three unknowns need three peaks; with fewer, only the count is filled in.
    if (fit.peaks < 3)
        return fit;
    // Gauss elimination of the 3 x 3 system
    for (int c = 0; c < 3; ++c)
        for (int r = c + 1; r < 3; ++r) {
            // Without row exchange the pivots stay nonzero only if the directions include three
            // that differ modulo 180 degrees.
            const double q = N[r][c] / N[c][c];
            for (int j = c; j < 3; ++j)
                N[r][j] -= q * N[c][j];
            b[r] -= q * b[c];
        }
    double a[3];
    for (int r = 2; r >= 0; --r) {
        double s = b[r];
        for (int j = r + 1; j < 3; ++j)
            s -= N[r][j] * a[j];
        a[r] = s / N[r][r];
    }
    fit.amplitude = 100.0 * std::hypot(a[1], a[2]) / a[0];
    // The sign of a2 is turned, so the azimuth runs opposite to t: a0 = 1, a1 = 0, a2 = -0.02 give
    // amplitude 2 and azimuth 45.
    double phi = 0.5 * std::atan2(-a[2], a[1]) * 180.0 / pi;
    if (phi < 0)
        phi += 180.0;
    fit.azimuth = phi;
    return fit;
}

double azimuthDifference(double a, double b)
{
    // 175 and 5 differ by 170, which folds to 10.
    double d = std::fmod(std::fabs(a - b), 180.0);
    return d > 90.0 ? 180.0 - d : d;
}

SyntheticSeriesSpec edgeOnZoneSpec(double stretch, double azimuth)
{
    SyntheticSeriesSpec spec;
    spec.a = spec.b = spec.c = 12.0;
    spec.alpha = spec.beta = spec.gamma = 90.0;
    spec.orientation[0] = spec.orientation[1] = 0.0;
    spec.orientation[2] = 17.0;
    // Five frames from -1 to 1 degree put zero tilt at index 2, the frame edgeOnZonePeaks reads.
    spec.tiltStart = -1.0;
    spec.tiltStep = 0.5;
    spec.frameCount = 5;
    spec.stretchAmplitude = stretch;
    spec.stretchAzimuth = azimuth;
    return spec;
}

QList<Peak3D> edgeOnZonePeaks(const SyntheticSeries &series)
{
    QList<Peak3D> zone;
    const QVector<QList<Peak3D>> all = trueIndexedPeaksPerFrame(series);
    // value() gives an empty list when the series has no third frame.
    for (const Peak3D &p : all.value(2))
        if (p.l == 0 && (p.h != 0 || p.k != 0))
            zone << p;
    return zone;
}

QList<QList<Peak3D>> trueCentredPeaksPerFrame(const SyntheticSeries &series)
{
    QList<QList<Peak3D>> out;
    for (QList<Peak3D> frame : trueIndexedPeaksPerFrame(series)) {
        for (Peak3D &p : frame) {
            p.x = p.xCentred;
            p.y = p.yCentred;
        }
        out << frame;
    }
    return out;
}
