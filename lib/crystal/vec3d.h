// Single-precision 3-vector: points of reciprocal space (1/Å) and direct
// cell vectors (Å). Three of them, in the order a, b, c, make a basis.
#pragma once

struct Vec3D
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    Vec3D() = default;
    Vec3D(float xx, float yy, float zz) : x(xx), y(yy), z(zz) {}

    bool operator==(const Vec3D &o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const Vec3D &o) const { return !(*this == o); }
};

// The scalar product, in single precision.
inline float dot(const Vec3D &u, const Vec3D &v)
{
    return u.x * v.x + u.y * v.y + u.z * v.z;
}

// The vector product u x v, in single precision.
inline Vec3D cross(const Vec3D &u, const Vec3D &v)
{
    return Vec3D(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
}
