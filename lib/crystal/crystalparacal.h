// Volume and reciprocal spacing d* = 1/d of a direct cell, general
// (triclinic) formula.
#pragma once

class CCrystalParaCal
{
public:
    CCrystalParaCal() = default;
    virtual ~CCrystalParaCal() = default;

    // Lengths in Å, angles in degrees. A cell whose angles cannot close
    // gives NaN for the volume and every d*.
    void setCell(double a, double b, double c, double alpha, double beta, double gamma);
    double volume() const { return V; }
    // 1/d of reflection h, k, l in 1/Å.
    double dStar(int h, int k, int l) const;

    double S11 = 0.0, S12 = 0.0, S22 = 0.0, S23 = 0.0, S33 = 0.0, S13 = 0.0;
    double V = 0.0;
    double a = 0.0, b = 0.0, c = 0.0;
    double alpha = 0.0, beta = 0.0, gamma = 0.0;
};
