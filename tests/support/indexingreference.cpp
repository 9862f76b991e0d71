/*
 * Sorts the caller's list by d*, then sweeps over it until a sweep indexes no further peak. A peak
 * with indexed neighbours takes the weighted mean of the indices they predict; one without takes
 * its own position in the basis.
 */
#include "indexingreference.h"

#include "crystal/matrix33.h"

#include <algorithm>
#include <cmath>
#include <vector>

void indexByLiteralScans(QList<Peak3D> &list, const QList<Vec3D> &basis, float tolerance, float radius)
{
    FractionalTransform t;
    t.setAxes(basis[0], basis[1], basis[2]);
    std::sort(list.begin(), list.end(), peakLessByDStar);
    const int n = list.size();
    // 0 is not yet tried, 1 tried but not integral, 2 indexed and final.
    std::vector<int> state(n, 0);
    bool more = true;
    while (more) {
        more = false;
        for (int i = 0; i < n; ++i) {
            if (state[i] == 2)
                continue;
            std::vector<int> near;
            // The d* difference never exceeds the distance between two peaks, so none beyond the
            // stop is nearer than the radius.
            for (int j = i - 1; j >= 0 && list[i].dStar - list[j].dStar < double(radius); --j)
                near.push_back(j);
            for (int j = i + 1; j < n && list[j].dStar - list[i].dStar < double(radius); ++j)
                near.push_back(j);
            float sh = 0, sk = 0, sl = 0, sw = 0;
            int count = 0;
            for (int j : near) {
                const Vec3D e(list[i].xyz.x - list[j].xyz.x, list[i].xyz.y - list[j].xyz.y,
                              list[i].xyz.z - list[j].xyz.z);
                if (state[j] != 2 || !(e.x * e.x + e.y * e.y + e.z * e.z <= radius * radius))
                    continue;
                // The 0.001 keeps the weight finite for coincident peaks.
                const float w = float(1.0 / (std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z) + 0.001));
                const Vec3D f = t.toFractional(e);
                if (!isIntegralHkl(f.x, f.y, f.z, tolerance))
                    continue;
                // A neighbour with h 2.04 and a difference of 0.97 predict 2.97.
                sh = float(sh + (f.x + roundHalfAway(list[j].h)) * double(w));
                sk = float(sk + (f.y + roundHalfAway(list[j].k)) * double(w));
                sl = float(sl + (f.z + roundHalfAway(list[j].l)) * double(w));
                sw += w;
                ++count;
            }
            Vec3D hkl = t.toFractional(list[i].xyz);
            if (count > 0)
                hkl = Vec3D(sh / sw, sk / sw, sl / sw);
            list[i].setHKL(hkl.x, hkl.y, hkl.z);
            state[i] = isIntegralHkl(hkl.x, hkl.y, hkl.z, tolerance) ? 2 : 1;
            // A peak indexed here already serves the later ones of this sweep.
            more = more || state[i] == 2;
        }
    }
}

