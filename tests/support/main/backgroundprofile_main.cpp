// tesrap_background_profile DIR: the background and noise of the MRC
// frames in DIR (in the order of their names) against the distance from the
// direct beam.
// tesrap_background_profile --generate [FRAMES] [--unsaturated] [--wilson] [NAME=VALUE...]: the same
// for a series of the hybrid-pixel camera with the measured background and a
// crystal like the real series'
// (FRAMES slots, 40 unless given; --unsaturated lifts the saturation to
// 65535 so that the beam's own profile shows; --wilson gives the
// reflections the weights of Wilson's statistics), written as MRC to a
// temporary folder and read back; NAME=VALUE changes one of the preset's
// figures (gain, chargeSharing, speckleContrast, flicker, intensityFalloff,
// spotVolume, ...). Both end with the table of the spots the band pass
// finds, by height and by distance from the beam.
#include "support/backgroundprofile.h"
#include "support/camerapresets.h"
#include "support/syntheticseries.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <clocale>
#include <cstdio>

namespace {

// NAME=VALUE: one of the camera's figures changed, to see what it does to
// the tables.
bool setCameraValue(SyntheticSeriesSpec &spec, const QString &setting)
{
    const QString name = setting.section(QLatin1Char('='), 0, 0);
    bool ok = false;
    const double value = setting.section(QLatin1Char('='), 1).toDouble(&ok);
    SyntheticCamera &camera = spec.camera;
    const struct
    {
        const char *name;
        double *field;
    } fields[] = {
        {"gain", &camera.gain},
        {"chargeSharing", &camera.chargeSharing},
        {"flatFieldSpread", &camera.flatFieldSpread},
        {"speckleContrast", &camera.speckleContrast},
        {"speckleSize", &camera.speckleSize},
        {"flicker", &camera.flicker},
        {"kikuchiExcess", &camera.kikuchiExcess},
        {"inelasticAmplitude", &camera.inelasticAmplitude},
        {"inelasticCutoff", &camera.inelasticCutoff},
        {"ringAmplitude", &camera.ringAmplitude},
        {"spotAmplitude", &spec.spotAmplitude},
        {"intensityFalloff", &camera.intensityFalloff},
        {"rockingSigma", &camera.rockingSigma},
        {"spotVolume", &camera.spotVolume},
        {"borderFactor", &camera.borderFactor},
        {"deadFraction", &camera.deadFraction},
        {"strongFraction", &camera.strongFraction},
        {"strongFactor", &camera.strongFactor},
    };
    for (const auto &f : fields)
        if (ok && name == QLatin1String(f.name)) {
            *f.field = value;
            return true;
        }
    std::fprintf(stderr, "cannot set %s\n", qPrintable(setting));
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: %s DIR | --generate [FRAMES] [--unsaturated] [--wilson] [NAME=VALUE...]\n", argv[0]);
        return 2;
    }
    QStringList frames;
    QTemporaryDir temporary;
    if (args.first() == QLatin1String("--generate")) {
        SyntheticSeriesSpec spec = measuredCameraCrystalSpec(40);
        for (const QString &a : args.mid(1)) {
            if (a == QLatin1String("--wilson"))
                spec.camera.wilsonWeights = true;
            else if (a == QLatin1String("--unsaturated"))
                spec.camera.saturation = 65535.0;
            else if (a.contains(QLatin1Char('=')) && !setCameraValue(spec, a))
                return 2;
            else if (a.toInt() > 1)
                spec.frameCount = a.toInt();
        }
        SyntheticSeries series;
        QString error;
        if (!temporary.isValid() || !generateSyntheticSeries(spec, temporary.path(), series, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        frames = series.framePaths;
    } else {
        const QDir dir(args.first());
        for (const QString &name : dir.entryList({QStringLiteral("*.mrc")}, QDir::Files, QDir::Name))
            frames << dir.filePath(name);
    }
    BackgroundProfile profile;
    QString error;
    if (!measureBackgroundProfile(frames, profile, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s", qPrintable(profileTable(profile)));
    return 0;
}
