// Command of reciprocal/projectionfit.cpp
#include "app/mainwindow.h"

#include "reciprocal/projectionfit.h"
#include "viewers/messageedit.h"

#include <QApplication>
#include <QDoubleSpinBox>

namespace {

// Joins however many values it is given, each with QString's default of six significant digits:
// 123.456789 is written as 123.457.
QString sixValues(const std::vector<double> &v)
{
    QStringList parts;
    for (double x : v)
        parts << QString::number(x);
    return parts.join(QStringLiteral(", "));
}

} // namespace

// Fits a projection to the peak pairs of each frame on its own and writes the start, the result
// and its errors to the log, which is the only place they go. A frame that cannot be started is
// skipped and the loop goes on with the next.
void MainWindow::refineDirectBeamPosition(QVector<QList<PeakPair>> vecListPeakPair)
{
    if (refuseWhileBusy())
        return;
    BusyScope busy(this, tr("the direct-beam refinement"));
    // Read once before the loop: events are handled between frames, and a box changed meanwhile
    // would otherwise give later frames another stretching.
    const double amplitude = stretchAmplitudeBox->value();
    const double azimuth = stretchAzimuthBox->value();
    for (int f = 0; f < vecListPeakPair.size(); ++f) {
        const QList<PeakPair> &pairs = vecListPeakPair.at(f);
        QList<Peak3D> records;
        records.reserve(pairs.size());
        for (const PeakPair &pair : pairs) {
            const Peak3D r = projectionRecord(pair, amplitude, azimuth);
            records << r;
            messageEdit->append(QStringLiteral("[%1,%2,%3] (%4, %5)")
                                    .arg(r.h, 4)
                                    .arg(r.k, 4)
                                    .arg(r.l, 4)
                                    .arg(r.x, 6, 'f', 1)
                                    .arg(r.y, 6, 'f', 1));
        }
        if (records.isEmpty())
            continue;

        // Without an exact solution from the first three pairs there is no
        // start for the fit.
        ProjectionMatrix P;
        // Tested before solveProjectionStart, which works from the first three records.
        if (records.size() < 3) {
            messageEdit->append(tr("Frame %1: %2 pairs, fewer than three; no starting values, frame skipped.")
                                    .arg(f + 1)
                                    .arg(records.size()));
            QApplication::processEvents();
            continue;
        }
        // Only the first three pairs count here: a frame with ten pairs is still skipped when its
        // first three give no solution.
        if (!solveProjectionStart(records, P)) {
            messageEdit->append(tr("Frame %1: the index differences of the first three pairs are singular or "
                                   "left-handed; no starting values, frame skipped.")
                                    .arg(f + 1));
            QApplication::processEvents();
            continue;
        }
        for (const Peak3D &r : qAsConst(records)) {
            const std::array<double, 3> s = predictedSeparation(P, r.h, r.k, r.l);
            messageEdit->append(QStringLiteral("[%1,%2,%3] (%4, %5, %6)")
                                    .arg(r.h, 4)
                                    .arg(r.k, 4)
                                    .arg(r.l, 4)
                                    .arg(s[0], 6, 'f', 1)
                                    .arg(s[1], 6, 'f', 1)
                                    .arg(s[2], 6, 'f', 1));
        }

        // Created anew for each frame, so no parameters or peaks carry over from the one before.
        FrameProjectionFit fit(6);
        // The order is column by column through the first two rows of P, and the last value is
        // raised by 1: a P[1][2] of 2.5 starts as 3.5. The logged starting values include that
        // step, so they differ there from the P used for the predictions above.
        fit.setParameters({P[0][0], P[1][0], P[0][1], P[1][1], P[0][2], P[1][2] + 1.0});
        fit.setPeaks(records);
        messageEdit->append(QStringLiteral("Starting values: %1").arg(sixValues(fit.parameters())));
        // Separates two readings of the same accessor: parameters() gives the start before this
        // call and the fitted values after it.
        const int info = fit.run();
        messageEdit->append(QStringLiteral("End values: %1").arg(sixValues(fit.parameters())));
        messageEdit->append(QStringLiteral("Error: %1").arg(sixValues(fit.errors())));
        messageEdit->append(QStringLiteral("Info = %1, sumErr = %2").arg(info).arg(fit.sumOfSquares()));
        // Lets the window show this frame's lines before the next fit begins.
        QApplication::processEvents();
    }
}
