#include "reciprocal/peakpairs.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

int roundIndex(double v)
{
    return int(roundHalfAway(v));
}

bool usableInPair(const std::array<int, 3> &hkl, const SpaceGroup &spaceGroup)
{
    if (hkl[0] == 0 && hkl[1] == 0 && hkl[2] == 0)
        return false;
    return !spaceGroup.isSystematicallyAbsent(hkl[0], hkl[1], hkl[2]);
}

// The same key for a triple and its negative: the first non-zero value
// made positive.
quint64 friedelKey(std::array<int, 3> hkl)
{
    const int lead = hkl[0] != 0 ? hkl[0] : hkl[1] != 0 ? hkl[1] : hkl[2];
    if (lead < 0)
        for (int &v : hkl)
            v = -v;
    // 21 bits per index covers every index a 32-bit rounding can give in
    // practice; larger magnitudes still compare exactly below.
    return (quint64(quint32(hkl[0]) & 0x1FFFFF) << 42) | (quint64(quint32(hkl[1]) & 0x1FFFFF) << 21)
           | quint64(quint32(hkl[2]) & 0x1FFFFF);
}

// Equal triples, or b exactly the negative of a.
bool sameOrFriedel(const std::array<int, 3> &a, const std::array<int, 3> &b)
{
    return a == b || (b[0] == -a[0] && b[1] == -a[1] && b[2] == -a[2]);
}

} // namespace

std::array<int, 3> roundedIndices(const Peak3D &p)
{
    return {roundIndex(p.h), roundIndex(p.k), roundIndex(p.l)};
}

QVector<QList<Peak3D>> filterPeaksByIntensity(const QVector<QList<Peak3D>> &peaksPerFrame, double low, double high)
{
    if (low > high)
        std::swap(low, high);
    QVector<QList<Peak3D>> out;
    out.reserve(peaksPerFrame.size());
    const auto inside = [low, high](const Peak3D &p) { return low <= p.intensity && p.intensity <= high; };
    for (const QList<Peak3D> &frame : peaksPerFrame) {
        // a frame whose peaks all pass is shared, not copied
        if (std::all_of(frame.begin(), frame.end(), inside)) {
            out.append(frame);
            continue;
        }
        QList<Peak3D> kept;
        for (const Peak3D &p : frame)
            if (inside(p))
                kept.append(p);
        out.append(kept);
    }
    return out;
}

QVector<QList<PeakPair>> buildPeakPairs(const QVector<QList<Peak3D>> &peaksPerFrame, double low, double high,
                                        double pixelSize, const SpaceGroup &spaceGroup,
                                        const std::function<void(int)> &frameStarted)
{
    if (low > high)
        std::swap(low, high);
    QVector<QList<PeakPair>> out;
    out.reserve(peaksPerFrame.size());
    std::vector<char> usable;
    for (int i = 0; i < peaksPerFrame.size(); ++i) {
        if (frameStarted)
            frameStarted(i);
        const QList<Peak3D> &peaks = peaksPerFrame.at(i);
        const int n = peaks.size();
        QList<PeakPair> pairs;
        if (n >= 2) {
            usable.assign(size_t(n), 0);
            for (int a = 0; a < n; ++a)
                usable[size_t(a)] = usableInPair(roundedIndices(peaks.at(a)), spaceGroup);
            for (int a = 0; a + 1 < n; ++a) {
                if (!usable[size_t(a)])
                    continue;
                const Peak3D &first = peaks.at(a);
                for (int b = a + 1; b < n; ++b) {
                    if (!usable[size_t(b)])
                        continue;
                    // (the pair's distance2D, before the pair is made)
                    const Peak3D &second = peaks.at(b);
                    const double d = frameDistance(first, second) * pixelSize;
                    if (low <= d && d <= high) {
                        PeakPair pair;
                        pair.set(first, second);
                        pairs.append(pair);
                    }
                }
            }
        }
        out.append(pairs);
    }
    return out;
}

QList<PeakPair> flattenPeakPairs(const QVector<QList<PeakPair>> &pairsPerFrame)
{
    QList<PeakPair> out;
    int total = 0;
    for (const QList<PeakPair> &frame : pairsPerFrame)
        total += frame.size();
    out.reserve(total);
    for (const QList<PeakPair> &frame : pairsPerFrame)
        out.append(frame);
    return out;
}

bool isSameOrFriedelReflection(const Peak3D &a, const Peak3D &b)
{
    return sameOrFriedel(roundedIndices(a), roundedIndices(b));
}

QList<QList<int>> groupDifferenceVectors(const QList<Peak3D> &records)
{
    // "Same or opposite" is an equivalence on the rounded triples, so the
    // pass over the records that compares each with the first member of
    // every open group gives the same groups as a lookup by a key shared
    // by a triple and its negative. Records that share a key but differ
    // beyond the key's range are told apart by the exact comparison; the
    // groups of one key are chained in the order they were opened.
    const int n = records.size();
    std::vector<std::array<int, 3>> hkl(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        hkl[std::size_t(i)] = roundedIndices(records.at(i));
    QList<QList<int>> groups;
    std::vector<int> lead, nextOfKey;  // per group: its first record, the next group of its key
    std::unordered_map<quint64, int> firstOfKey;
    firstOfKey.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        const std::array<int, 3> &t = hkl[std::size_t(i)];
        const auto slot = firstOfKey.try_emplace(friedelKey(t), -1).first;
        int last = -1;
        int g = slot->second;
        while (g >= 0 && !sameOrFriedel(hkl[std::size_t(lead[std::size_t(g)])], t)) {
            last = g;
            g = nextOfKey[std::size_t(g)];
        }
        if (g >= 0) {
            groups[g].append(i);
            continue;
        }
        const int opened = groups.size();
        groups.append(QList<int>{i});
        lead.push_back(i);
        nextOfKey.push_back(-1);
        if (last >= 0)
            nextOfKey[std::size_t(last)] = opened;
        else
            slot->second = opened;
    }
    return groups;
}

QList<int> groupSizePerRecord(const QList<QList<int>> &groups)
{
    int total = 0;
    for (const QList<int> &g : groups)
        total += g.size();
    QList<int> sizes;
    sizes.reserve(total);
    for (int i = 0; i < total; ++i)
        sizes.append(-1);
    for (const QList<int> &g : groups)
        for (int index : g)
            if (index >= 0 && index < total)
                sizes[index] = g.size();
    return sizes;
}

QList<Peak3D> excludeFixedReflections(const QList<Peak3D> &peaks)
{
    static const std::array<int, 3> fixed[] = {{-8, 5, -1}, {-8, -3, 7}, {-10, 5, -3},
                                               {7, -2, 3},  {-7, 2, -3}, {-11, 2, -3}};
    QList<Peak3D> out;
    for (const Peak3D &p : peaks) {
        const std::array<int, 3> hkl = roundedIndices(p);
        bool drop = false;
        for (const std::array<int, 3> &f : fixed)
            drop = drop || f == hkl;
        if (!drop)
            out.append(p);
    }
    return out;
}
