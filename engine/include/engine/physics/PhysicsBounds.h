/*
 * Stores a box as centre and full size; the tests and growth below work on corners derived from
 * these at each call.
 */
#pragma once
// An axis-aligned box in world space: what a collider covers and what a navigation build reads.
#include <algorithm>

#include "engine/MathUtil.h"

namespace engine {

struct Bounds {
    Vector3 center{0.0f};
    Vector3 size{0.0f};

    Bounds() = default;
    Bounds(const Vector3& c, const Vector3& s) : center(c), size(s) {}
    static Bounds FromMinMax(const Vector3& min, const Vector3& max) {
        return Bounds((min + max) * 0.5f, max - min);
    }

    Vector3 extents() const { return size * 0.5f; }
    Vector3 min() const { return center - extents(); }
    Vector3 max() const { return center + extents(); }
    bool Contains(const Vector3& p) const {
        Vector3 lo = min(), hi = max();
        return p.x >= lo.x && p.y >= lo.y && p.z >= lo.z && p.x <= hi.x && p.y <= hi.y &&
               p.z <= hi.z;
    }
    // Touching counts as overlap: spans 0..1 and 1..2 pass on an axis.
    bool Intersects(const Bounds& other) const {
        Vector3 a0 = min(), a1 = max(), b0 = other.min(), b1 = other.max();
        return a0.x <= b1.x && b0.x <= a1.x && a0.y <= b1.y && b0.y <= a1.y && a0.z <= b1.z &&
               b0.z <= a1.z;
    }
    // A default box is a point at the origin, not empty, so the origin stays inside: adding (2, 0,
    // 0) gives centre (1, 0, 0), size (2, 0, 0).
    void Encapsulate(const Vector3& p) {
        Vector3 lo = glm::min(min(), p), hi = glm::max(max(), p);
        *this = FromMinMax(lo, hi);
    }
};

}  // namespace engine
