/*
 * Holds the fixed recipe of the demo series and writes it to a folder with its side files. The
 * frames are generated first, because that call fills the series from which the paths of the
 * hot-pixel list and the true cell are built.
 */
#include "support/demoseries.h"

#include <QDir>
#include <QSaveFile>

SyntheticSeriesSpec demoSeriesSpec()
{
    SyntheticSeriesSpec spec;
    spec.baseName = QStringLiteral("demo");
    spec.a = 6.3;
    spec.b = 9.1;
    spec.c = 11.7;
    spec.alpha = spec.beta = spec.gamma = 90.0;
    spec.spaceGroup = 19;  // P 21 21 21
    spec.orientation[0] = 24.0;
    spec.orientation[1] = 31.0;
    spec.orientation[2] = 13.0;
    spec.width = spec.height = 1024;
    spec.beamCentre = QPointF(517.43, 503.61);
    spec.pixelSize = 0.0025;
    // At 0.0025 a pixel, 0.9 lies 360 px from the beam, within the nearest frame edge about 504 px
    // away.
    spec.dStarMax = 0.9;
    spec.tiltStart = -30.0;
    spec.tiltStep = 0.6;
    spec.frameCount = 100;
    spec.driftPerFrameX = 0.12;
    spec.driftPerFrameY = -0.08;
    spec.wobbleAmplitude = 0.6;
    spec.noiseSigma = 4.0;
    spec.hotPixelCount = 8;
    spec.seed = 29;
    return spec;
}

// The series must already carry its directory and spec, as it does once it has been generated.
QString demoTrueCellPath(const SyntheticSeries &series)
{
    return series.directory + QLatin1Char('/') + series.spec.baseName + QStringLiteral("_true_cell.txt");
}

bool writeDemoSeries(const QString &directory, SyntheticSeries &series, QString *error)
{
    if (!QDir().mkpath(directory)) {
        if (error)
            *error = QStringLiteral("cannot make the folder %1").arg(directory);
        return false;
    }
    const SyntheticSeriesSpec spec = demoSeriesSpec();
    if (!generateSyntheticSeries(spec, QDir(directory).absolutePath(), series, error))
        return false;
    // A failure from here on returns false but leaves the generated frames in the folder.
    if (!writeTrueHotPixelFile(series, sideFilePath(series, QStringLiteral("hotpixels.txt")))) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(sideFilePath(series, QStringLiteral("hotpixels.txt")));
        return false;
    }
    QSaveFile cell(demoTrueCellPath(series));
    const QByteArray text = QString::asprintf("# The true cell of the demo crystal (space group P 2_1 2_1 2_1)\n"
                                              "# a b c (Angstrom) alpha beta gamma (degrees)\n"
                                              "%.4f %.4f %.4f %.3f %.3f %.3f\n",
                                              spec.a, spec.b, spec.c, spec.alpha, spec.beta, spec.gamma)
                                .toLatin1();
    // QSaveFile puts the file in place only at commit, so a failed open or a short write leaves an
    // earlier cell file as it was.
    if (!cell.open(QIODevice::WriteOnly) || cell.write(text) != text.size() || !cell.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(demoTrueCellPath(series));
        return false;
    }
    return true;
}
