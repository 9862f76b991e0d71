#include "reciprocal/reflectionlists.h"

#include "frames/sidefileio.h"

#include <QFile>

QList<HKL5> readHklIntensityList(const QString &path)
{
    QList<HKL5> list;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return list;
    const QByteArray text = file.readAll();
    // Each line is its own null-terminated copy: the scan never runs past
    // the end of the line, and only numbers are converted.
    for (const QByteArray &line : splitLines(text, false)) {
        int h = 0, k = 0, l = 0;
        float intensity = 0;
        if (scanCLocale(line.constData(), "%d %d %d %f", &h, &k, &l, &intensity) != 4)
            continue;
        HKL5 r;
        r.h = h;
        r.k = k;
        r.l = l;
        r.intensity = intensity;
        r.flag = 0;
        list << r;
    }
    return list;
}

QByteArray Peak3DExport::text(bool withHkl) const
{
    QByteArray out;
    out.reserve(64 + peaks_.size() * (withHkl ? 136 : 109));
    if (withHkl)
        out += "# H | K | L ";
    out += "# FrameNo. | FrameTilt | d* | I_point | I_2D | x_2D | y_2D | x_3D | y_3D | z_3D\n";
    for (const Peak3D &p : peaks_) {
        if (withHkl)
            out += QString::asprintf("%8.3f %8.3f %8.3f ", p.h, p.k, p.l).toLatin1();
        out += QString::asprintf("%4d %8.3f %8.6f %8.1f %15.1f %8.0f %8.0f %9.6f %9.6f %9.6f\n", int(p.frame), p.tilt,
                                 p.dStar, p.intensity, p.intensity2D, p.x, p.y, double(p.xyz.x), double(p.xyz.y),
                                 double(p.xyz.z))
                   .toLatin1();
    }
    return out;
}

bool Peak3DExport::write(const QString &path, bool withHkl) const
{
    if (path.isEmpty())
        return false;
    return saveFileWhole(path, text(withHkl));
}

QByteArray shortPeak3DDump(const QList<Peak3D> &peaks)
{
    QByteArray out;
    out.reserve(peaks.size() * 56);
    for (const Peak3D &p : peaks)
        out += QString::asprintf("%7.4f %7.4f %7.4f %8.1f %4lld %4.0f %4.0f\n", double(p.xyz.x), double(p.xyz.y),
                                 double(p.xyz.z), p.intensity, qlonglong(p.frame) + 1, p.x, p.y)
                   .toLatin1();
    return out;
}
