// Direct cell and its variances from the reciprocal metric
// d*^2 = A h^2 + B k^2 + C l^2 + D hk + E kl + F hl and the 6x6 covariance
// of (A..F), by first-order propagation with exact analytic gradients.
#pragma once

class CellMetricError
{
public:
    enum Parameter { LengthA, LengthB, LengthC, AngleAlpha, AngleBeta, AngleGamma };

    CellMetricError() = default;

    void setMetric(double A, double B, double C, double D, double E, double F);
    // 36 values, row by row, order A..F.
    void setCovariance(const double covariance[36]);

    // Å. NaN when the metric is not positive definite (fourDet <= 0).
    double lengthA() const;
    double lengthB() const;
    double lengthC() const;
    // Radians.
    double angleAlpha() const;
    double angleBeta() const;
    double angleGamma() const;

    // Variances: Å^2 for the lengths, radians^2 for the angles.
    double varianceA() const { return propagate(LengthA); }
    double varianceB() const { return propagate(LengthB); }
    double varianceC() const { return propagate(LengthC); }
    double varianceAlpha() const { return propagate(AngleAlpha); }
    double varianceBeta() const { return propagate(AngleBeta); }
    double varianceGamma() const { return propagate(AngleGamma); }

    // g^T cov g for a gradient in the order A..F.
    double propagate(const double g[6]) const;
    // Partial derivatives of one cell parameter with respect to A..F.
    void gradient(Parameter p, double g[6]) const;

    double A = 0.0, B = 0.0, C = 0.0, D = 0.0, E = 0.0, F = 0.0;
    double fourDet = 0.0;
    double cov[36] = {};

private:
    double propagate(Parameter p) const;
    double length(Parameter p) const;
    double angle(Parameter p) const;
};
