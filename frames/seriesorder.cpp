#include "frames/seriesorder.h"

#include <algorithm>

bool naturalNameLess(const QString &a, const QString &b)
{
    // Runs of digits compare by their value, everything else by character;
    // equal names by their full text so the order is total.
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            int ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // compare without leading zeros: longer is larger, then digit by digit
            int si = i, sj = j;
            while (si < ei - 1 && a[si] == QLatin1Char('0'))
                ++si;
            while (sj < ej - 1 && b[sj] == QLatin1Char('0'))
                ++sj;
            if (ei - si != ej - sj)
                return ei - si < ej - sj;
            for (int k = 0; k < ei - si; ++k)
                if (a[si + k] != b[sj + k])
                    return a[si + k] < b[sj + k];
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    return a < b;
}

QStringList naturallyOrdered(const QStringList &files)
{
    QStringList ordered = files;
    std::stable_sort(ordered.begin(), ordered.end(), naturalNameLess);
    return ordered;
}

