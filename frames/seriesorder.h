#ifndef TESRAP_FRAMES_SERIESORDER_H
#define TESRAP_FRAMES_SERIESORDER_H

// The order of the frames of a series: the natural order of frame file
// names (runs of digits compare by their value, so frame_2 comes before
// frame_10), and the permutation that takes one order of the same items
// into another.

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

bool naturalNameLess(const QString &a, const QString &b);
// The files in natural order of their paths (a stable sort).
QStringList naturallyOrdered(const QStringList &files);


// Entry j is the position in oldOrder of the item newOrder puts at j (the
// first position holding the same pointer, oldOrder's size when none does);
// empty when the lists differ in length.
template <typename T>
std::vector<int> computeItemPermutation(const QList<T *> &oldOrder, const QList<T *> &newOrder)
{
    std::vector<int> permutation;
    if (oldOrder.size() != newOrder.size())
        return permutation;
    permutation.reserve(std::size_t(newOrder.size()));
    for (T *item : newOrder) {
        const int i = oldOrder.indexOf(item);
        permutation.push_back(i < 0 ? oldOrder.size() : i);
    }
    return permutation;
}

// items[j] := old items[permutation[j]]. False, items unchanged, when the
// sizes differ, when permutation is not one of 0..n-1 or when it is the
// identity.
template <typename T>
bool applyPermutation(std::vector<T *> &items, const std::vector<int> &permutation)
{
    if (items.size() != permutation.size())
        return false;
    std::vector<int> sorted(permutation);
    std::sort(sorted.begin(), sorted.end());
    bool identity = true;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (sorted[i] != int(i))
            return false;
        identity = identity && permutation[i] == int(i);
    }
    if (identity)
        return false;
    const std::vector<T *> old(items);
    for (std::size_t j = 0; j < items.size(); ++j)
        items[j] = old[std::size_t(permutation[j])];
    return true;
}

#endif
