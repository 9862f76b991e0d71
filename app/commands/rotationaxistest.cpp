// Command of reciprocal/rotationaxistest.cpp
#include "app/mainwindow.h"

#include "reciprocal/rotationaxistest.h"
#include "viewers/messageedit.h"

#include <QApplication>

// Links the peaks of successive frames into chains, has analyseRotationAxis derive angles from
// them and the shifts, and writes the tables and results to the log. The peaks come by value, so
// this run keeps its own list while events are handled during the linking.
void MainWindow::testRotationAxis(QList<QList<Peak3D>> peaksPerFrame)
{
    if (refuseWhileBusy())
        return;
    BusyScope busy(this, tr("the rotation-axis test"));
    const int n = peaksPerFrame.size();
    // One progress step stands for ten frames: 25 frames give a range of 24 / 10 = 2, reached at
    // frame index 20 and again at the last, 24. Without frames the range is 0.
    startProgress(n > 0 ? (n - 1) / 10 : 0, QStringLiteral("%p%"));
    const QList<QList<Peak3D>> chains = linkPeakChains(peaksPerFrame, params.maxDistance2D, [this, n](int i) {
        // Pumping events on every tenth frame keeps the window alive at little cost; the last
        // index is added so that the bar ends full.
        if (i % 10 == 0 || i == n - 1) {
            setProgressValue(i / 10);
            QApplication::processEvents();
        }
    });
    endProgress();
    QApplication::processEvents();

    const RotationAxisTest t = analyseRotationAxis(chains, shifts);
    messageEdit->appendMessage(
        tr("TestRotationAxis: %L1 peaks in %L2 chains found. ").arg(t.peakCount).arg(t.chains.size()), Qt::black);
    QApplication::processEvents();

    messageEdit->appendMessage(rotationAxisChainHeader(), Qt::black);
    messageEdit->appendMessage(QString(70, QLatin1Char('-')), Qt::black);
    messageEdit->appendMessage(t.chainTable, Qt::black);
    messageEdit->appendMessage(rotationAxisHistogramHeader(), Qt::black);
    messageEdit->appendMessage(QString(18, QLatin1Char('-')), Qt::black);
    messageEdit->appendMessage(t.histogram, Qt::black);
    messageEdit->appendMessage(tr("Max Angle un-weighted: %1").arg(t.maxAngleUnweighted, 0, 'g', 6), Qt::black);
    messageEdit->appendMessage(tr("Max Angle Weighted: %1").arg(t.maxAngleWeighted, 0, 'g', 6), Qt::black);
    messageEdit->appendMessage(tr("Azimuth of Normal Vector 1/Tilt Axis: %1/%2")
                                   .arg(t.normalAzimuth[0], 0, 'g', 6)
                                   .arg(t.tiltAxis[0], 0, 'g', 6),
                               Qt::black);
    messageEdit->appendMessage(tr("Azimuth of Normal Vector 2/Tilt Axis: %1/%2")
                                   .arg(t.normalAzimuth[1], 0, 'g', 6)
                                   .arg(t.tiltAxis[1], 0, 'g', 6),
                               Qt::black);
}
