/*
 * Formats the results of indexing as text and saves them, with the formatting kept apart from the
 * file writing. The reflection file takes two passes: the indices are checked first, then one
 * power of ten is chosen for the whole list so that its intensities fit a fixed column. The cell
 * line comes from the basis vectors alone. The two longer listings are formatted in blocks on
 * several threads and joined in list order, so their text does not depend on how the blocks were
 * shared out.
 */
#include "reciprocal/indexingfiles.h"

#include "frames/sidefileio.h"
#include "parallel/blocks.h"
#include "reciprocal/prediction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace {

const int kIntensityWidth = 7;

// Cutting an overlong text keeps the columns in place but loses digits, so hklFileText scales with
// hklIntensityScale first. 12345.67 becomes 12345.7, which fills the seven characters exactly.
QString intensityField(double value)
{
    QString text = QString::number(value, 'f', 1);
    if (text.size() > kIntensityWidth)
        text.truncate(kIntensityWidth);
    return text.rightJustified(kIntensityWidth, QLatin1Char(' '));
}

// The triple 0 0 0 ends a SHELX reflection list, so a reflection that carries it must neither be
// written nor influence the scale.
bool zeroTriple(const HKLRef &r)
{
    return r.h == 0 && r.k == 0 && r.l == 0;
}

bool indexWritable(const HKLRef &r)
{
    auto ok = [](int v) { return v >= kHklIndexMin && v <= kHklIndexMax; };
    return ok(r.h) && ok(r.k) && ok(r.l);
}

struct TripleKey
{
    int h, k, l;
    bool operator==(const TripleKey &o) const { return h == o.h && k == o.k && l == o.l; }
};

struct TripleKeyHash
{
    std::size_t operator()(const TripleKey &t) const
    {
        // Going through uint32 gives negative indices a defined value, and a separate multiplier
        // per index keeps permuted triples such as 1 2 3 and 3 2 1 apart as a rule.
        std::uint64_t x = std::uint64_t(std::uint32_t(t.h)) * 0x9E3779B97F4A7C15ULL;
        x ^= std::uint64_t(std::uint32_t(t.k)) * 0xC2B2AE3D27D4EB4FULL;
        x ^= std::uint64_t(std::uint32_t(t.l)) * 0x165667B19E3779F9ULL;
        return std::size_t(x ^ (x >> 31));
    }
};

// An integer in its own width, truncated toward zero; -0 is written 0.
QString truncatedField(double value, int width)
{
    // trunc turns -0.4 into -0.0, and adding +0.0 makes that +0. The width only pads: a longer
    // number is written whole and pushes the rest of its line to the right.
    return QString::number(std::trunc(value) + 0.0, 'f', 0).rightJustified(width, QLatin1Char(' '));
}

float scaleForExponent(int e)
{
    return float(std::pow(10.0, e));
}

} // namespace

QList<HKLRef> unobservedReflections(const QList<HKLRef> &predicted, const QList<HKLRef> &observed)
{
    // Repeated observations of one triple collapse into one entry, while a repeated prediction
    // without a match is appended each time it occurs.
    std::unordered_set<TripleKey, TripleKeyHash> seen;
    seen.reserve(std::size_t(observed.size()) * 2);
    for (const HKLRef &r : observed)
        seen.insert({r.h, r.k, r.l});
    QList<HKLRef> result;
    for (const HKLRef &p : predicted) {
        if (seen.find({p.h, p.k, p.l}) == seen.end())
            result.append(p);
    }
    return result;
}

float hklIntensityScale(const QList<HKLRef> &observed)
{
    float largest = 0.0f;
    float mostNegative = 0.0f;
    for (const HKLRef &r : observed) {
        if (zeroTriple(r))
            continue;
        const float v = float(r.intensity);
        if (v > largest)
            largest = v;
        if (v < mostNegative)
            mostNegative = v;
    }
    // A largest value of 250000 has the logarithm 5.4, so e is -1 and 25000.0 is written. A lowest
    // value of -20000 counts as 200000, also gives -1 and is written as -2000.0.
    const float size = std::max(largest, -10.0f * mostNegative);
    int e = 0;
    if (size > 10000.0f)
        e = 4 - int(std::log10(size));
    // Rounding to one decimal can still carry a value into one more digit.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const float scale = scaleForExponent(e);
        // The widths are tested on the printed text because rounding can add a digit: -9999.96
        // counts as 99999.6 and gives e = 0, yet prints as -10000.0 with eight characters. One
        // more step down gives -1000.0, which fits.
        const bool fits = QString::number(double(largest) * scale, 'f', 1).size() <= kIntensityWidth
                          && QString::number(double(mostNegative) * scale, 'f', 1).size() <= kIntensityWidth;
        if (fits)
            break;
        --e;
    }
    return scaleForExponent(e);
}

bool hklFileText(const QList<HKLRef> &observed, QByteArray &text, HKLRef *outside)
{
    // All indices are checked before any text is made, so a failure leaves text untouched and
    // reports the first offending reflection.
    for (const HKLRef &r : observed) {
        if (!zeroTriple(r) && !indexWritable(r)) {
            if (outside)
                *outside = r;
            return false;
        }
    }
    const double scale = hklIntensityScale(observed);
    QString out;
    out.reserve((observed.size() + 1) * 33);
    const QString sigma = QStringLiteral("    1.0");
    for (const HKLRef &r : observed) {
        if (zeroTriple(r))
            continue;
        // Each index takes a blank and three characters, then intensity and sigma take a blank and
        // seven each: 28 characters and a line feed. The end line keeps the same columns with
        // widths 4, 4, 4, 8 and 8.
        out += QString::asprintf(" %3d %3d %3d ", r.h, r.k, r.l);
        out += intensityField(r.intensity * scale);
        out += QLatin1Char(' ');
        out += sigma;
        out += QLatin1Char('\n');
    }
    out += QString::asprintf("%4d%4d%4d%8.1f%8.1f\n", 0, 0, 0, 0.0, 0.0);
    text = out.toLatin1();
    return true;
}

// The line is assigned only on success; writeHklAndP4pFiles relies on this to save an empty file
// when there is no cell.
bool p4pCellLine(const QList<Vec3D> &basis, QByteArray &line)
{
    double a, b, c, alpha, beta, gamma;
    if (!cellParametersFromBasis(basis, a, b, c, alpha, beta, gamma))
        return false;
    line = QStringLiteral("CELL %1 %2 %3 %4 %5 %6\n")
               .arg(a, 8, 'f', 3)
               .arg(b, 8, 'f', 3)
               .arg(c, 8, 'f', 3)
               .arg(alpha, 8, 'f', 2)
               .arg(beta, 8, 'f', 2)
               .arg(gamma, 8, 'f', 2)
               .toLatin1();
    return true;
}

HklAndP4pFiles writeHklAndP4pFiles(const QList<Peak3D> &reflections, const QList<double> &tiltAngles,
                                   const QList<Vec3D> &basis, const QString &hklPath, const QString &p4pPath)
{
    HklAndP4pFiles files;
    files.effectiveDStar = getEffectiveDStar(reflections);
    const QList<HKLRef> observed = getRoundedHKLRef(reflections);
    // (counted for the log only: the reflection file holds measurements)
    files.unobserved = unobservedReflections(calAllReflections2(reflections, tiltAngles, basis), observed).size();
    QByteArray hklText;
    files.hklWritable = hklFileText(observed, hklText, &files.outside);
    // With an unwritable index the save is skipped altogether, so hklPath is not touched, whereas
    // the .p4p file below is saved in either case.
    files.hklWritten = files.hklWritable && saveFileWhole(hklPath, hklText);
    QByteArray cellLine;
    files.haveCell = p4pCellLine(basis, cellLine);
    files.p4pWritten = saveFileWhole(p4pPath, cellLine);
    return files;
}

QString indexingTableText(const QList<Peak3D> &reflections)
{
    const QString header = QString::asprintf("%4s [%8s,%8s,%8s] (%6s,%6s,%6s) (%4s,%4s,%4s) %10s %8s\n", "No.", "x",
                                             "y", "z", "h.", "k.", "l.", "h", "k", "l", "Intensity", "d-value");
    // The header's size includes its line feed, so the ruler is one dash longer than the visible
    // header.
    const QString ruler(header.size(), QLatin1Char('-'));
    const QString unit = QString::fromUtf8(" \u00C5  \n");
    // The lines are made on a few threads, a block of reflections into a
    // text of its own, and put together in order.
    const int n = reflections.size();
    const int block = 128;
    // Rounding the division up gives a partly filled last block its own slot: 300 reflections need
    // 3 blocks of 128.
    std::vector<QString> blocks(std::size_t((n + block - 1) / block));
    forEachBlock(n, block, defaultBlockWorkers(), [&](int first, int last) {
        QString lines;
        lines.reserve((last - first) * 96);
        for (int i = first; i < last; ++i) {
            const Peak3D &r = reflections.at(i);
            lines += QString::asprintf("%4d (%8.5f,%8.5f,%8.5f) [%6.2f,%6.2f,%6.2f] (%4d,%4d,%4d) %10.1f %8.3f", i + 1,
                                       double(r.xyz.x), double(r.xyz.y), double(r.xyz.z), r.h, r.k, r.l,
                                       int(roundHalfAway(r.h)), int(roundHalfAway(r.k)), int(roundHalfAway(r.l)),
                                       r.intensity, 1.0 / r.dStar);
            lines += unit;
        }
        // Each block stores into its own slot, so the threads need no lock. The slot number relies
        // on first being a multiple of the block size.
        blocks[std::size_t(first / block)] = lines;
    });
    int size = 3 * (ruler.size() + 1) + header.size();
    for (const QString &lines : blocks)
        size += lines.size();
    QString text;
    text.reserve(size);
    text += ruler;
    text += QLatin1Char('\n');
    text += header;
    text += ruler;
    text += QLatin1Char('\n');
    for (const QString &lines : blocks)
        text += lines;
    text += ruler;
    return text;
}

// The selector counts frames from 0 while the frame column counts from 1, so selector 4 lists the
// lines marked 5. A selector that matches no frame leaves only the header line.
QByteArray IndexedPeaksOnFrames::text(int frameSelector) const
{
    const QChar blank(QLatin1Char(' '));
    // The frames' lines are made on a few threads, a block of frames into a
    // text of its own, and put together in frame order.
    return textInBlocks(QByteArrayLiteral("# Frame.no    H    K    L    d*    x    y     I_point    I_2D\n"),
                        peaksPerFrame.size(), 16, [&](int first, int last) {
        QString out;
        for (int f = first; f < last; ++f) {
            if (frameSelector != -1 && f != frameSelector)
                continue;
            const QString frame = QString::number(f + 1).rightJustified(4, blank);
            for (const Peak3D &p : peaksPerFrame.at(f)) {
                out += frame;
                out += blank;
                out += truncatedField(p.h, 4);
                out += blank;
                out += truncatedField(p.k, 4);
                out += blank;
                out += truncatedField(p.l, 4);
                out += blank;
                out += QString::number(p.dStar, 'f', 6).rightJustified(10, blank);
                out += blank;
                out += truncatedField(p.x, 5);
                out += blank;
                out += truncatedField(p.y, 5);
                out += blank;
                out += QString::number(p.intensity, 'f', 1).rightJustified(10, blank);
                out += blank;
                out += QString::number(p.intensity2D, 'f', 1).rightJustified(10, blank);
                out += QLatin1Char('\n');
            }
        }
        return out.toLatin1();
    });
}

bool IndexedPeaksOnFrames::write(const QString &path, int frameSelector) const
{
    // Checked first, so that no text is built for an empty path.
    if (path.isEmpty())
        return false;
    return saveFileWhole(path, text(frameSelector));
}
