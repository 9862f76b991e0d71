/*
 * Prepares a direct cell once in setCell, so that dStar needs only a quadratic form per
 * reflection; setCell has to come first.
 */
#include "crystal/crystalparacal.h"

#include <cmath>

void CCrystalParaCal::setCell(double aa, double bb, double cc,
                              double al, double be, double ga)
{
    const double pi = 3.141592653589793;
    a = aa;
    b = bb;
    c = cc;
    alpha = al;
    beta = be;
    gamma = ga;
    const double ra = al * pi / 180.0, rb = be * pi / 180.0, rg = ga * pi / 180.0;
    const double ca = std::cos(ra), cb = std::cos(rb), cg = std::cos(rg);
    const double sa = std::sin(ra), sb = std::sin(rb), sg = std::sin(rg);
    // These are V squared times the reciprocal metric, hence the division by V in dStar: a cubic
    // cell of 10 gives S11 = 10000 and V = 1000, so reflection 1 0 0 has d* = 100 / 1000 = 0.1.
    S11 = (b * c * sa) * (b * c * sa);
    S22 = (a * c * sb) * (a * c * sb);
    S33 = (a * b * sg) * (a * b * sg);
    S12 = a * b * c * c * (ca * cb - cg);
    S23 = a * a * b * c * (cb * cg - ca);
    S13 = a * b * b * c * (cg * ca - cb);
    V = a * b * c * std::sqrt(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg);
}

double CCrystalParaCal::dStar(int h, int k, int l) const
{
    const double dh = h, dk = k, dl = l;
    return std::sqrt(S11 * dh * dh + S22 * dk * dk + S33 * dl * dl + 2.0 * S12 * dh * dk
                     + 2.0 * S23 * dk * dl + 2.0 * S13 * dh * dl) / V;
}
