/*
 * Answers raycasts and sphere casts against the enabled colliders and moves rigid bodies down
 * under gravity. Colliders and bodies enter and leave shared lists in PhysicsState as they are
 * enabled and disabled. A query filters that list by layer, trigger and ignored root, rejects by
 * bounds, then asks the collider's CastShape, which brings the shape into a convenient space and
 * calls the exact tests below. The frame loop calls Simulate, which steps each body; Step turns
 * the body's own colliders into support spheres and sends them through the same Cast the queries
 * use. CastShape expects a unit direction, so callers normalize first.
 */
#include "engine/physics/Physics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "engine/EngineContext.h"
#include "engine/FrameLoop.h"
#include "engine/Rendering.h"
#include "engine/Time.h"
#include "engine/physics/PhysicsMesh.h"

namespace engine {
namespace {

// Compared with lengths and with squared lengths alike. Against a squared length it corresponds to
// a length of 1e-6.
constexpr float kEpsilon = 1e-12f;
// Rigid bodies start each sweep this far back, so that a body resting on a collider still finds
// it (a cast ignores what its start already overlaps).
constexpr float kSkin = 0.005f;

// One table serves NameToLayer and LayerToName, so an entry added here resolves in both
// directions.
struct LayerName {
    int layer;
    const char* name;
};
constexpr std::array<LayerName, 3> kLayerNames{{
    {LayerMask::kDefault, "Default"},
    {LayerMask::kIgnoreRaycast, "Ignore Raycast"},
    {LayerMask::kWater, "Water"},
}};

// The enabled colliders and bodies, and the frame loop system that steps the bodies once per
// frame. Main thread only.
struct PhysicsState {
    // Raw pointers, not owned. OnDisable and the destructors take an object out again, so no entry
    // outlives its object. The order is the order of enabling, which decides ties between equal
    // hit distances.
    std::vector<Collider*> colliders;
    std::vector<Rigidbody*> bodies;
    FrameLoopHook driver;
};
// The lists belong to the current EngineContext rather than to globals, so an object has to be
// unlisted under the same context it was listed in.
PhysicsState& State() { return EngineContext::Current().State<PhysicsState>(); }
std::vector<Collider*>& Colliders() { return State().colliders; }
std::vector<Rigidbody*>& Bodies() { return State().bodies; }

// Keeps the order of the remaining colliders, and does nothing when c is not in the list.
void Unlist(std::vector<Collider*>& list, Collider* c) {
    list.erase(std::remove(list.begin(), list.end(), c), list.end());
}

// Called whenever a body is enabled, so a scene with colliders alone never asks for the driver.
// The lambda reads the delta time when it runs, not when it is registered.
void EnsureDriven() {
    State().driver.Ensure(FramePhase::Early, [] { Physics::Simulate(Time::deltaTime()); });
}

// ---- exact shape tests; `d` is unit length, and each answers the first contact in [0, maxT]

// Ray against a sphere; false when the origin lies inside.
bool RaySphere(const Vector3& o, const Vector3& d, const Vector3& c, float r, float maxT, float& t,
               Vector3& n) {
    // Solves |oc + d*t| = r for the smaller root. With the centre 5 ahead and r = 1: b = -5, q =
    // 25 - 1 = 24, disc = 25 - 24 = 1, so hitT = 5 - 1 = 4.
    Vector3 oc = o - c;
    float b = glm::dot(oc, d);
    float q = glm::dot(oc, oc) - r * r;
    if (q < 0.0f) return false;
    // The origin is outside here, so a positive b means the sphere lies behind and both roots are
    // negative.
    if (b > 0.0f) return false;
    float disc = b * b - q;
    if (disc < 0.0f) return false;
    float hitT = -b - std::sqrt(disc);
    if (hitT < 0.0f || hitT > maxT) return false;
    t = hitT;
    Vector3 p = o + d * t - c;
    float len = glm::length(p);
    // With a radius of almost zero the contact coincides with the centre and gives no direction;
    // the normal then simply faces back along the ray.
    n = len > kEpsilon ? p / len : -d;
    return true;
}

// Ray against a capsule (segment a-b, radius r); the origin is outside it.
bool RayCapsule(const Vector3& o, const Vector3& d, const Vector3& a, const Vector3& b, float r,
                float maxT, float& t, Vector3& n) {
    // The surface is a cylinder side plus a sphere at each end. Each part is tested with the best
    // distance so far as its limit, so a later part replaces the result only when it is hit no
    // later.
    bool found = false;
    float best = maxT;
    Vector3 ba = b - a;
    float len2 = glm::dot(ba, ba);
    // A segment with coinciding ends has no side to hit; the end spheres alone describe it.
    if (len2 > kEpsilon) {
        Vector3 oa = o - a;
        // Removing the part along the axis from direction and offset leaves a ray against a
        // circle: A*t*t + 2*B*t + C = 0.
        Vector3 dp = d - ba * (glm::dot(d, ba) / len2);
        Vector3 op = oa - ba * (glm::dot(oa, ba) / len2);
        float A = glm::dot(dp, dp);
        float B = glm::dot(op, dp);
        float C = glm::dot(op, op) - r * r;
        // A near zero means the ray runs parallel to the axis. A negative C means the origin is
        // within the endless cylinder but, being outside the capsule, beyond one of its ends. In
        // both cases only an end sphere can be met first.
        if (A > kEpsilon && C >= 0.0f) {
            float disc = B * B - A * C;
            if (disc >= 0.0f) {
                float tc = (-B - std::sqrt(disc)) / A;
                if (tc >= 0.0f && tc <= best) {
                    Vector3 p = o + d * tc;
                    // Position along the segment, 0 at a and 1 at b. Outside that range the hit is
                    // on the cylinder's endless extension, not on the capsule.
                    float y = glm::dot(p - a, ba) / len2;
                    if (y >= 0.0f && y <= 1.0f) {
                        Vector3 axisPoint = a + ba * y;
                        Vector3 radial = p - axisPoint;
                        float rl = glm::length(radial);
                        best = tc;
                        t = tc;
                        n = rl > kEpsilon ? radial / rl : -d;
                        found = true;
                    }
                }
            }
        }
    }
    float ts;
    Vector3 ns;
    if (RaySphere(o, d, a, r, best, ts, ns)) {
        best = t = ts;
        n = ns;
        found = true;
    }
    if (RaySphere(o, d, b, r, best, ts, ns)) {
        t = ts;
        n = ns;
        found = true;
    }
    return found;
}

// Projects p on the segment and clamps to its ends; a segment of no length is treated as the point
// a.
float SegmentDistance(const Vector3& p, const Vector3& a, const Vector3& b) {
    Vector3 ab = b - a;
    float len2 = glm::dot(ab, ab);
    float s = len2 > kEpsilon ? std::clamp(glm::dot(p - a, ab) / len2, 0.0f, 1.0f) : 0.0f;
    return glm::length(p - (a + ab * s));
}

// Ray against an axis-aligned box centred at the origin with half sizes e; false when the origin
// lies strictly inside.
bool RayLocalBox(const Vector3& o, const Vector3& d, const Vector3& e, float maxT, float& t,
                 Vector3& n) {
    // Slab test: the ray is inside the box between the last entry and the first exit over the
    // three axes. Starting tFar at maxT makes a hit beyond the limit fail as tNear > tFar.
    float tNear = -std::numeric_limits<float>::infinity(), tFar = maxT;
    int axis = -1;
    float sign = 0.0f;
    for (int i = 0; i < 3; ++i) {
        // Parallel to this pair of faces: the division would blow up, and the ray either stays
        // between them all along or never is.
        if (std::fabs(d[i]) < kEpsilon) {
            if (o[i] < -e[i] || o[i] > e[i]) return false;
            continue;
        }
        // With e = 1, o = -5 and d = 1 the faces are crossed at 4 and 6, entering through -e. From
        // o = 5 with d = -1 they come out as 6 and 4, so the swap also turns the normal to +e.
        float ta = (-e[i] - o[i]) / d[i];
        float tb = (e[i] - o[i]) / d[i];
        float s = -1.0f;  // entering through the -e face
        if (ta > tb) {
            std::swap(ta, tb);
            s = 1.0f;
        }
        // The axis entered last is the face really hit, so it supplies the normal.
        if (ta > tNear) {
            tNear = ta;
            axis = i;
            sign = s;
        }
        tFar = std::min(tFar, tb);
    }
    // tNear < 0: the origin lies inside (or the box is behind it, which tFar tells).
    if (axis < 0 || tNear > tFar || tFar < 0.0f || tNear < 0.0f) return false;
    t = tNear;
    n = Vector3(0.0f);
    n[axis] = sign;
    return true;
}

// Zero for a point inside or on the box. For p = (3, 0, 0) and e = (1, 1, 1) it is 2.
float LocalBoxDistance(const Vector3& p, const Vector3& e) {
    Vector3 q = glm::max(glm::abs(p) - e, Vector3(0.0f));
    return glm::length(q);
}

// A sphere of radius r swept against a local box: the first contact with the box grown by r,
// taken as the union of the box grown along each single axis and the twelve edge capsules.
bool SphereLocalBox(const Vector3& o, const Vector3& d, const Vector3& e, float r, float maxT,
                    float& t, Vector3& n) {
    // The start must not overlap the box, since neither RayLocalBox nor RayCapsule reports a
    // surface from within; BoxCollider::CastShape checks that first.
    bool found = false;
    float best = maxT;
    float ht;
    Vector3 hn;
    // Each box is grown on one axis only, which covers the flat faces. Growing all axes at once
    // would give square corners and report contacts where the rounded shape has none.
    for (int i = 0; i < 3; ++i) {
        Vector3 grown = e;
        grown[i] += r;
        if (RayLocalBox(o, d, grown, best, ht, hn)) {
            best = t = ht;
            n = hn;
            found = true;
        }
    }
    // Each axis has four parallel edges, picked by the signs su and sv on the other two axes. The
    // capsules' end spheres round off the box corners, so these need no test of their own.
    for (int axis = 0; axis < 3; ++axis) {
        int u = (axis + 1) % 3, v = (axis + 2) % 3;
        for (int su = -1; su <= 1; su += 2)
            for (int sv = -1; sv <= 1; sv += 2) {
                Vector3 a(0.0f);
                a[u] = e[u] * static_cast<float>(su);
                a[v] = e[v] * static_cast<float>(sv);
                Vector3 b = a;
                a[axis] = -e[axis];
                b[axis] = e[axis];
                if (RayCapsule(o, d, a, b, r, best, ht, hn)) {
                    best = t = ht;
                    n = hn;
                    found = true;
                }
            }
    }
    return found;
}

// Tests the corner and edge regions first and falls through to the face. The dot products are
// shared between regions, so the order of the tests matters to the values already computed.
Vector3 ClosestOnTriangle(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c) {
    // Voronoi regions of the triangle (vertices, edges, face).
    Vector3 ab = b - a, ac = c - a, ap = p - a;
    // d1 to d6 are the projections of p, taken from each corner in turn, on ab and ac. Both at or
    // below zero puts p behind a in both directions, where a itself is closest.
    float d1 = glm::dot(ab, ap), d2 = glm::dot(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f) return a;
    Vector3 bp = p - b;
    float d3 = glm::dot(ab, bp), d4 = glm::dot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3) return b;
    float vc = d1 * d4 - d3 * d2;
    // d1 / (d1 - d3) is the fraction along ab. With ab 4 long and p 1 along it, d1 = 4 and d3 =
    // -12, giving 4 / 16 = 0.25.
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return a + ab * (d1 / (d1 - d3));
    Vector3 cp = p - c;
    float d5 = glm::dot(ab, cp), d6 = glm::dot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6) return c;
    float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return a + ac * (d2 / (d2 - d6));
    float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    // va, vb and vc are now the unscaled weights of a, b and c; dividing by their sum projects p
    // onto the face.
    float denom = 1.0f / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

// The point must lie on the inner side of all three edges. The normal has to follow the winding a,
// b, c, or the signs turn round. Points exactly on an edge count as inside.
bool InsideTriangle(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c,
                    const Vector3& normal) {
    return glm::dot(glm::cross(b - a, p - a), normal) >= 0.0f &&
           glm::dot(glm::cross(c - b, p - b), normal) >= 0.0f &&
           glm::dot(glm::cross(a - c, p - c), normal) >= 0.0f;
}

// A sphere swept against one triangle whose start does not overlap it.
bool SphereTriangle(const Vector3& o, const Vector3& d, float r, const Vector3& a, const Vector3& b,
                    const Vector3& c, float maxT, float& t, Vector3& n) {
    // The first contact is either with the flat face or with the rim, which is swept as three
    // capsules. The face is tried first so that its distance limits the edge tests.
    bool found = false;
    float best = maxT;
    Vector3 fn = glm::cross(b - a, c - a);
    float fl = glm::length(fn);
    // A triangle without area has no normal; its edges are still tested.
    if (fl > kEpsilon) {
        fn /= fl;
        float s = glm::dot(o - a, fn);
        // The normal of the side the start is on, so both sides of a triangle can be hit.
        Vector3 side = s >= 0.0f ? fn : -fn;
        float along = glm::dot(d, side);
        // When the sphere already reaches through the plane without touching the triangle, its
        // first contact can only be with an edge. Otherwise the plane is met at tf: 3 away with r
        // = 0.5, moving straight at it, gives 2.5.
        if (along < 0.0f && std::fabs(s) >= r) {
            float tf = (std::fabs(s) - r) / -along;
            if (tf <= best) {
                // The point of the sphere that meets the plane at tf. If it falls outside the
                // triangle the face is missed, though an edge may still be hit.
                Vector3 touch = o + d * tf - side * r;
                if (InsideTriangle(touch, a, b, c, fn)) {
                    best = t = tf;
                    n = side;
                    found = true;
                }
            }
        }
    }
    float te;
    Vector3 ne;
    const Vector3* corners[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i)
        if (RayCapsule(o, d, *corners[i], *corners[(i + 1) % 3], r, best, te, ne)) {
            best = t = te;
            n = ne;
            found = true;
        }
    return found;
}

// World placement of a collider's transform.
glm::mat4 WorldMatrix(const Collider& c) { return c.transform()->localToWorldMatrix(); }

// Column i of the matrix is the image of local axis i, so its length is the scale along that axis.
Vector3 Column(const glm::mat4& m, int i) { return Vector3(m[i]); }

// Encloses the eight transformed corners, so the result can be larger than the rotated content but
// never leaves any out. Used from local to world for bounds and from world to local for mesh
// queries.
Bounds TransformedBounds(const glm::mat4& m, const Bounds& local) {
    Vector3 lo = local.min(), hi = local.max();
    Vector3 wlo(std::numeric_limits<float>::max()), whi(-std::numeric_limits<float>::max());
    for (int i = 0; i < 8; ++i) {
        // The bits of i choose low or high per axis: i = 5 takes hi.x, lo.y and hi.z.
        Vector3 p((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
        Vector3 w = Vector3(m * glm::vec4(p, 1.0f));
        wlo = glm::min(wlo, w);
        whi = glm::max(whi, w);
    }
    return Bounds::FromMinMax(wlo, whi);
}

// Entry and exit of a ray through a box grown by r; false when it misses.
bool RayBoundsRange(const Vector3& o, const Vector3& d, const Bounds& box, float r, float& tIn,
                    float& tOut) {
    // The box is grown with square corners, so this can accept a sphere that the exact test then
    // rejects, but not the other way round. An origin inside the grown box gives tIn = 0.
    Vector3 lo = box.min() - Vector3(r), hi = box.max() + Vector3(r);
    float t0 = 0.0f, t1 = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(d[i]) < kEpsilon) {
            if (o[i] < lo[i] || o[i] > hi[i]) return false;
            continue;
        }
        float ta = (lo[i] - o[i]) / d[i], tb = (hi[i] - o[i]) / d[i];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 > t1) return false;
    }
    tIn = t0;
    tOut = t1;
    return true;
}

// In world space. A radius of 0 makes its sweep a plain ray.
struct Sphere {
    Vector3 center;
    float radius;
};

// Points (with radii) whose sweeps together stand for a collider's own sweep in a fall.
void SupportSpheres(const Collider& c, std::vector<Sphere>& out) {
    if (auto* s = dynamic_cast<const SphereCollider*>(&c)) {
        glm::mat4 m = WorldMatrix(c);
        // Same rule as SphereInWorld: the largest axis scale sets the radius.
        float scale = std::max(
            {glm::length(Column(m, 0)), glm::length(Column(m, 1)), glm::length(Column(m, 2))});
        out.push_back({Vector3(m * glm::vec4(s->center, 1.0f)), std::fabs(s->radius) * scale});
    } else if (auto* cap = dynamic_cast<const CapsuleCollider*>(&c)) {
        Vector3 a, b;
        float r;
        cap->WorldSegment(a, b, r);
        // Five spheres from end to end, a quarter of the segment apart.
        for (int i = 0; i <= 4; ++i)
            out.push_back({a + (b - a) * (static_cast<float>(i) / 4.0f), r});
    } else if (auto* box = dynamic_cast<const BoxCollider*>(&c)) {
        glm::mat4 m = WorldMatrix(c);
        Vector3 e = box->size * 0.5f;
        // A 3 x 3 x 3 grid over the box without its middle: 26 points on corners, edge midpoints
        // and face centres, each transformed so that rotation and scale apply.
        for (int x = -1; x <= 1; ++x)
            for (int y = -1; y <= 1; ++y)
                for (int z = -1; z <= 1; ++z) {
                    if (x == 0 && y == 0 && z == 0) continue;
                    Vector3 p = box->center + Vector3(static_cast<float>(x) * e.x,
                                                      static_cast<float>(y) * e.y,
                                                      static_cast<float>(z) * e.z);
                    out.push_back({Vector3(m * glm::vec4(p, 1.0f)), 0.0f});
                }
    } else if (dynamic_cast<const MeshCollider*>(&c)) {
        // Stands in with the corners of the mesh's world box, not with its triangles.
        Bounds b = c.bounds();
        Vector3 lo = b.min(), hi = b.max();
        for (int i = 0; i < 8; ++i)
            out.push_back(
                {Vector3((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z),
                 0.0f});
    }
    // A plane is unbounded and does not fall.
}

}  // namespace

// ---- layers

int LayerMask::NameToLayer(std::string_view name) {
    // Exact comparison, case included; -1 for a name not in the table.
    for (const auto& entry : kLayerNames)
        if (name == entry.name) return entry.layer;
    return -1;
}

// A layer without a name gives an empty string.
std::string LayerMask::LayerToName(int layer) {
    for (const auto& entry : kLayerNames)
        if (layer == entry.layer) return entry.name;
    return {};
}

// Names that are not found are left out silently, and without a single known name the mask is 0.
// Each layer sets one bit: layer 4 would add 1 << 4 = 16.
int LayerMask::GetMask(std::initializer_list<std::string_view> names) {
    std::uint32_t mask = 0;
    for (auto name : names)
        if (int layer = NameToLayer(name); layer >= 0) mask |= 1u << static_cast<unsigned>(layer);
    return static_cast<int>(mask);
}

// ---- hits

Transform* RaycastHit::transform() const { return collider ? collider->transform() : nullptr; }
// Null for a hit whose collider was never filled in, as after a cast that found nothing.
GameObject* RaycastHit::gameObject() const { return collider ? collider->gameObject() : nullptr; }

// ---- queries

bool Physics::Cast(const Vector3& origin, const Vector3& direction, float radius, float maxDistance,
                   const CastFilter& filter, RaycastHit& hit) {
    // Nearest hit over all listed colliders; hit is written only when something is found.
    float len = glm::length(direction);
    // Written as negated comparisons so that NaN is refused along with zero directions and
    // negative distances or radii.
    if (!(len > kEpsilon) || !(maxDistance >= 0.0f) || !(radius >= 0.0f)) return false;
    Vector3 d = direction / len;
    bool found = false;
    float best = maxDistance;
    const Transform* ignore = filter.ignoreRoot ? filter.ignoreRoot->transform() : nullptr;
    for (Collider* c : Colliders()) {
        if (!LayerMask::Contains(filter.layerMask, c->gameObject()->layer)) continue;
        if (c->isTrigger && !filter.hitTriggers) continue;
        if (ignore && c->transform()->IsChildOf(ignore)) continue;
        float tIn, tOut;
        // Besides missing boxes, this skips those entered only beyond the best hit: with a hit at
        // 3, a box entered at 5 cannot improve on it.
        if (!RayBoundsRange(origin, d, c->bounds(), radius, tIn, tOut) || tIn > best) continue;
        RaycastHit candidate;
        // The shrinking best is passed on as the limit. At equal distance the collider later in
        // the list wins.
        if (c->CastShape(origin, d, radius, best, candidate) && candidate.distance <= best) {
            best = candidate.distance;
            // CastShape fills in only the geometry; the collider is set here, and likewise in
            // RaycastAll.
            candidate.collider = c;
            hit = candidate;
            found = true;
        }
    }
    return found;
}

namespace {
// Resolves the per-call choice to a yes or no; UseGlobal leaves the switch and takes the current
// value of queriesHitTriggers.
bool HitTriggers(QueryTriggerInteraction triggers) {
    switch (triggers) {
        case QueryTriggerInteraction::Ignore:
            return false;
        case QueryTriggerInteraction::Collide:
            return true;
        case QueryTriggerInteraction::UseGlobal:
            break;
    }
    return Physics::queriesHitTriggers;
}
}  // namespace

// A ray is a cast of radius 0; the shapes that treat rays specially branch on that.
bool Physics::Raycast(const Vector3& origin, const Vector3& direction, RaycastHit& hit,
                      float maxDistance, int layerMask, QueryTriggerInteraction triggers) {
    return Cast(origin, direction, 0.0f, maxDistance, {layerMask, HitTriggers(triggers), nullptr},
                hit);
}

// Reports at most one hit per collider, its nearest, and always tests up to the full maxDistance
// because a near hit must not hide a farther one.
std::vector<RaycastHit> Physics::RaycastAll(const Vector3& origin, const Vector3& direction,
                                            float maxDistance, int layerMask,
                                            QueryTriggerInteraction triggers) {
    std::vector<RaycastHit> hits;
    float len = glm::length(direction);
    if (!(len > kEpsilon) || !(maxDistance >= 0.0f)) return hits;
    Vector3 d = direction / len;
    bool hitTriggers = HitTriggers(triggers);
    for (Collider* c : Colliders()) {
        if (!LayerMask::Contains(layerMask, c->gameObject()->layer)) continue;
        if (c->isTrigger && !hitTriggers) continue;
        float tIn, tOut;
        if (!RayBoundsRange(origin, d, c->bounds(), 0.0f, tIn, tOut) || tIn > maxDistance) continue;
        RaycastHit candidate;
        if (c->CastShape(origin, d, 0.0f, maxDistance, candidate)) {
            candidate.collider = c;
            hits.push_back(candidate);
        }
    }
    // Nearest first; the stable sort leaves equal distances in list order.
    std::stable_sort(hits.begin(), hits.end(), [](const RaycastHit& a, const RaycastHit& b) {
        return a.distance < b.distance;
    });
    return hits;
}

bool Physics::SphereCast(const Vector3& origin, float radius, const Vector3& direction,
                         RaycastHit& hit, float maxDistance, int layerMask,
                         QueryTriggerInteraction triggers) {
    return Cast(origin, direction, radius, maxDistance, {layerMask, HitTriggers(triggers), nullptr},
                hit);
}

std::size_t Physics::ColliderCount() { return Colliders().size(); }

void Physics::Simulate(float deltaTime) {
    // Also refuses NaN. A zero step, as in a paused frame, leaves the bodies untouched.
    if (!(deltaTime > 0.0f)) return;
    // A body's step may enable or disable others: step a copy, skipping those gone meanwhile.
    std::vector<Rigidbody*> bodies = Bodies();
    // The live list is searched by pointer value before the body is used, so one destroyed by an
    // earlier step is not dereferenced. Bodies enabled during the loop wait for the next call.
    for (Rigidbody* body : bodies)
        if (std::find(Bodies().begin(), Bodies().end(), body) != Bodies().end())
            body->Step(deltaTime);
}

// ---- colliders

Collider::~Collider() {
    // Covers a collider destroyed without being disabled first; otherwise its pointer would stay
    // in the list.
    if (registered_) Unlist(Colliders(), this);
}

void Collider::OnEnable() {
    // The flag keeps a repeated enable from listing the collider twice, which would make
    // RaycastAll report it twice.
    if (!registered_) {
        Colliders().push_back(this);
        registered_ = true;
    }
}

void Collider::OnDisable() {
    if (registered_) {
        Unlist(Colliders(), this);
        registered_ = false;
    }
}

// OnDisable checks the flag, so it does not matter whether it has run already.
void Collider::OnDestroy() { OnDisable(); }

Bounds PlaneCollider::bounds() const {
    // Large enough to pass the bounds test in ordinary scenes, yet finite, so that subtracting an
    // origin stays plain arithmetic. The exact test decides.
    constexpr float kHuge = 1e30f;
    return Bounds(Vector3(0.0f), Vector3(2.0f * kHuge));
}

bool PlaneCollider::CastShape(const Vector3& origin, const Vector3& direction, float castRadius,
                              float maxDistance, RaycastHit& hit) const {
    glm::mat4 m = WorldMatrix(*this);
    Vector3 p0 = Vector3(m[3]);
    // Normals transform by the inverse transpose; the plain matrix would tilt them under uneven
    // scale.
    Vector3 n = glm::transpose(glm::inverse(glm::mat3(m))) * kUp;
    float nl = glm::length(n);
    if (nl < kEpsilon) return false;
    n /= nl;
    float s = glm::dot(origin - p0, n);
    // The plane is one-sided: nothing starting below it can hit it.
    if (s < castRadius) return false;  // behind the plane, or overlapping it
    float along = glm::dot(direction, n);
    if (along >= 0.0f) return false;
    // The centre stops one radius short of the plane. From 10 above with radius 1, straight down,
    // t = 9, and the contact point lies another 1 below the centre, on the plane.
    float t = (s - castRadius) / -along;
    if (t > maxDistance) return false;
    hit.distance = t;
    hit.normal = n;
    hit.point = origin + direction * t - n * castRadius;
    return true;
}

namespace {
// A box split into unit axes and half sizes that already include the scale, so distances measured
// along the axes are world distances.
struct WorldBox {
    Vector3 center;
    Vector3 axes[3];
    Vector3 half;
};
WorldBox BoxInWorld(const BoxCollider& box, const glm::mat4& m) {
    WorldBox w;
    w.center = Vector3(m * glm::vec4(box.center, 1.0f));
    for (int i = 0; i < 3; ++i) {
        Vector3 col = Column(m, i);
        float len = glm::length(col);
        w.axes[i] = len > kEpsilon ? col / len : Vector3(0.0f);
        // A size of 2 under a scale of 3 gives a half size of 3. The absolute value lets a
        // negative size work like a positive one.
        w.half[i] = std::fabs(box.size[i]) * 0.5f * len;
    }
    return w;
}
}  // namespace

Bounds BoxCollider::bounds() const {
    WorldBox w = BoxInWorld(*this, WorldMatrix(*this));
    Vector3 e(0.0f);
    // Each axis adds its share to every world direction. A box of half size 1 turned 45 degrees
    // about y reaches 0.707 + 0.707 = 1.414 along x.
    for (int i = 0; i < 3; ++i) e += glm::abs(w.axes[i]) * w.half[i];
    return Bounds(w.center, e * 2.0f);
}

bool BoxCollider::CastShape(const Vector3& origin, const Vector3& direction, float castRadius,
                            float maxDistance, RaycastHit& hit) const {
    WorldBox w = BoxInWorld(*this, WorldMatrix(*this));
    Vector3 rel = origin - w.center;
    // Dot products with the unit axes express origin and direction in the box's frame without
    // scaling, so t needs no conversion afterwards.
    Vector3 o(glm::dot(rel, w.axes[0]), glm::dot(rel, w.axes[1]), glm::dot(rel, w.axes[2]));
    Vector3 d(glm::dot(direction, w.axes[0]), glm::dot(direction, w.axes[1]),
              glm::dot(direction, w.axes[2]));
    float t;
    Vector3 n;
    if (castRadius > 0.0f) {
        // A sphere that starts in the box or touches into it reports no hit, as the other shapes
        // do.
        if (LocalBoxDistance(o, w.half) < castRadius) return false;
        if (!SphereLocalBox(o, d, w.half, castRadius, maxDistance, t, n)) return false;
    } else if (!RayLocalBox(o, d, w.half, maxDistance, t, n)) {
        return false;
    }
    // Takes the normal back to world space as a mix of the box's axes.
    Vector3 wn = w.axes[0] * n.x + w.axes[1] * n.y + w.axes[2] * n.z;
    hit.distance = t;
    hit.normal = glm::normalize(wn);
    hit.point = origin + direction * t - hit.normal * castRadius;
    return true;
}

namespace {
void SphereInWorld(const SphereCollider& s, Vector3& center, float& radius) {
    glm::mat4 m = WorldMatrix(s);
    // A sphere stays a sphere under uneven scale: the largest axis counts, so radius 0.5 at scale
    // (1, 2, 1) becomes 1.
    float scale =
        std::max({glm::length(Column(m, 0)), glm::length(Column(m, 1)), glm::length(Column(m, 2))});
    center = Vector3(m * glm::vec4(s.center, 1.0f));
    radius = std::fabs(s.radius) * scale;
}
}  // namespace

Bounds SphereCollider::bounds() const {
    Vector3 c;
    float r;
    SphereInWorld(*this, c, r);
    return Bounds(c, Vector3(2.0f * r));
}

bool SphereCollider::CastShape(const Vector3& origin, const Vector3& direction, float castRadius,
                               float maxDistance, RaycastHit& hit) const {
    Vector3 c;
    float r;
    SphereInWorld(*this, c, r);
    float t;
    Vector3 n;
    // Sweeping a sphere against a sphere equals a ray against one with the radii added.
    // RaySphere's own inside test then rejects overlapping starts.
    if (!RaySphere(origin, direction, c, r + castRadius, maxDistance, t, n)) return false;
    hit.distance = t;
    hit.normal = n;
    // origin + direction * t is the centre of the cast sphere at contact; stepping back by its
    // radius gives the point on the collider's surface.
    hit.point = origin + direction * t - n * castRadius;
    return true;
}

// The segment is the capsule's core, without the rounded ends. The scale along the axis stretches
// the height, the larger of the other two the radius.
void CapsuleCollider::WorldSegment(Vector3& a, Vector3& b, float& worldRadius) const {
    glm::mat4 m = WorldMatrix(*this);
    int axis = std::clamp(direction, 0, 2);
    Vector3 axisCol = Column(m, axis);
    float axisScale = glm::length(axisCol);
    float sideScale =
        std::max(glm::length(Column(m, (axis + 1) % 3)), glm::length(Column(m, (axis + 2) % 3)));
    worldRadius = std::fabs(radius) * sideScale;
    // The height includes both caps and cannot be less than the diameter. Height 2 and radius 0.5
    // put the ends 0.5 from the centre; height 0.6 would be raised to a half of 0.5, and the
    // segment shrinks to a point, a sphere.
    float half = std::max(std::fabs(height) * 0.5f * axisScale, worldRadius);
    Vector3 c = Vector3(m * glm::vec4(center, 1.0f));
    Vector3 unit = axisScale > kEpsilon ? axisCol / axisScale : Vector3(0.0f);
    a = c - unit * (half - worldRadius);
    b = c + unit * (half - worldRadius);
}

Bounds CapsuleCollider::bounds() const {
    Vector3 a, b;
    float r;
    WorldSegment(a, b, r);
    return Bounds::FromMinMax(glm::min(a, b) - Vector3(r), glm::max(a, b) + Vector3(r));
}

bool CapsuleCollider::CastShape(const Vector3& origin, const Vector3& direction, float castRadius,
                                float maxDistance, RaycastHit& hit) const {
    Vector3 a, b;
    float r;
    WorldSegment(a, b, r);
    float total = r + castRadius;
    // RayCapsule needs its origin outside the grown capsule, so an overlapping start is turned
    // away here.
    if (SegmentDistance(origin, a, b) < total) return false;
    float t;
    Vector3 n;
    if (!RayCapsule(origin, direction, a, b, total, maxDistance, t, n)) return false;
    hit.distance = t;
    hit.normal = n;
    hit.point = origin + direction * t - n * castRadius;
    return true;
}

MeshCollider::MeshCollider() = default;
MeshCollider::~MeshCollider() = default;

void MeshCollider::SetSharedMesh(std::shared_ptr<Mesh> mesh) {
    mesh_ = std::move(mesh);
    // Builds the triangle tree at once, so the cost falls on this call; a null mesh clears the
    // collider, which then hits nothing.
    bvh_ = mesh_ ? std::make_shared<TriangleBvh>(*mesh_) : nullptr;
    // The kept world box came from the previous triangles; with the version at 0, bounds()
    // rebuilds it as soon as it sees a different pose version.
    boundsVersion_ = 0;
}

// Takes a tree built beforehand, which several colliders can share. It must belong to this mesh,
// as nothing here compares the two.
void MeshCollider::SetSharedMesh(std::shared_ptr<Mesh> mesh,
                                 std::shared_ptr<const TriangleBvh> bvh) {
    mesh_ = std::move(mesh);
    bvh_ = std::move(bvh);
    boundsVersion_ = 0;
}

Bounds MeshCollider::bounds() const {
    // An empty mesh has no extent; a box of no size at its position keeps the bounds valid, and
    // CastShape refuses it anyway.
    if (!bvh_ || bvh_->triangleCount() == 0) return Bounds(transform()->position(), Vector3(0.0f));
    // Asked by every cast for every collider: kept until the collider's pose moves.
    const std::uint64_t version = transform()->worldVersion();
    if (version != boundsVersion_) {
        worldBounds_ = TransformedBounds(WorldMatrix(*this), bvh_->bounds());
        boundsVersion_ = version;
    }
    return worldBounds_;
}

bool MeshCollider::CastShape(const Vector3& origin, const Vector3& direction, float castRadius,
                             float maxDistance, RaycastHit& hit) const {
    if (!bvh_ || bvh_->triangleCount() == 0) return false;
    glm::mat4 m = WorldMatrix(*this);
    glm::mat4 inv = glm::inverse(m);
    if (castRadius <= 0.0f) {
        // In the mesh's own space with the direction taken along unscaled, the ray parameter is
        // the world distance.
        Vector3 lo = Vector3(inv * glm::vec4(origin, 1.0f));
        // Under a scale of 2 a unit direction becomes 0.5 long here; a hit at parameter 4 lies 2
        // away locally, which is 4 in the world. Normalizing ld would break this.
        Vector3 ld = glm::mat3(inv) * direction;
        TriangleBvh::RayHit local;
        if (!bvh_->Raycast(lo, ld, maxDistance, local)) return false;
        Vector3 n = glm::normalize(glm::transpose(glm::mat3(inv)) * local.normal);
        // Faces the normal against the ray, whichever way the triangle is wound.
        if (glm::dot(n, direction) > 0.0f) n = -n;
        hit.distance = local.distance;
        hit.point = origin + direction * local.distance;
        hit.normal = n;
        hit.triangleIndex = local.triangle;
        return true;
    }
    // Spheres are swept in world space against the triangles near the path.
    float tIn, tOut;
    if (!RayBoundsRange(origin, direction, bounds(), castRadius, tIn, tOut)) return false;
    // Past the exit from the grown bounds nothing can be hit. The cut also keeps the query box
    // below small when maxDistance is huge or infinite.
    float reach = std::min(maxDistance, tOut);
    auto worldTriangle = [&](int slot, Vector3& a, Vector3& b, Vector3& c) {
        bvh_->Triangle(slot, a, b, c);
        a = Vector3(m * glm::vec4(a, 1.0f));
        b = Vector3(m * glm::vec4(b, 1.0f));
        c = Vector3(m * glm::vec4(c, 1.0f));
    };
    // The tree is stored in mesh space, so a world box is turned into a local box around it. That
    // may bring in extra triangles, which the exact world-space tests sort out.
    auto localBox = [&](const Vector3& lo, const Vector3& hi, Vector3& llo, Vector3& lhi) {
        Bounds b = TransformedBounds(inv, Bounds::FromMinMax(lo, hi));
        llo = b.min();
        lhi = b.max();
    };
    Vector3 llo, lhi;
    // First pass, around the start only: one overlapping triangle rejects the whole cast, and
    // SphereTriangle depends on there being none.
    localBox(origin - Vector3(castRadius), origin + Vector3(castRadius), llo, lhi);
    bool overlaps = false;
    bvh_->Query(llo, lhi, [&](int slot) {
        Vector3 a, b, c;
        worldTriangle(slot, a, b, c);
        if (glm::length(origin - ClosestOnTriangle(origin, a, b, c)) < castRadius) overlaps = true;
    });
    if (overlaps) return false;
    Vector3 end = origin + direction * reach;
    // Second pass, over the box around the whole swept path.
    localBox(glm::min(origin, end) - Vector3(castRadius),
             glm::max(origin, end) + Vector3(castRadius), llo, lhi);
    bool found = false;
    float best = reach;
    bvh_->Query(llo, lhi, [&](int slot) {
        Vector3 a, b, c;
        worldTriangle(slot, a, b, c);
        float t;
        Vector3 n;
        // Passing best as the limit means each accepted triangle is at least as near as the one
        // before, so hit ends up with the nearest in whatever order the tree visits them.
        if (SphereTriangle(origin, direction, castRadius, a, b, c, best, t, n)) {
            best = t;
            hit.distance = t;
            hit.normal = n;
            hit.point = origin + direction * t - n * castRadius;
            // The slot is the tree's own numbering; TriangleId turns it into the index reported to
            // callers.
            hit.triangleIndex = bvh_->TriangleId(slot);
            found = true;
        }
    });
    return found;
}

// ---- rigid bodies

Rigidbody::~Rigidbody() {
    if (registered_) {
        auto& list = Bodies();
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

void Rigidbody::OnEnable() {
    if (!registered_) {
        Bodies().push_back(this);
        registered_ = true;
    }
    // Asked for on every enable, not just the first listing.
    EnsureDriven();
}

void Rigidbody::OnDisable() {
    if (registered_) {
        auto& list = Bodies();
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        registered_ = false;
    }
}

void Rigidbody::OnDestroy() { OnDisable(); }

void Rigidbody::Step(float deltaTime) {
    // Without gravity a body does not move at all: any velocity set from outside is cleared.
    if (!useGravity) {
        velocity = Vector3(0.0f);
        resting_ = false;
        return;
    }
    // Velocity is updated before the move, so the new speed already counts in this step: from
    // rest, with a pull of 10 and a step of 0.1, the speed becomes 1 and the move 0.1.
    velocity += Physics::gravity * deltaTime;
    Vector3 move = velocity * deltaTime;
    float distance = glm::length(move);
    // Too short to give a direction; dividing by it would be meaningless.
    if (distance < 1e-9f) return;
    Vector3 dir = move / distance;

    std::vector<Sphere> supports;
    // Child colliders carry the body too. Triggers do not hold it up, and a body without any
    // supports falls the full distance.
    for (Collider* c : gameObject()->GetComponentsInChildren<Collider>())
        if (c->isActiveAndEnabled() && !c->isTrigger) SupportSpheres(*c, supports);

    float allowed = distance;
    // Looks at all layers but no triggers, and leaves out the body's own hierarchy so that it
    // cannot land on itself.
    Physics::CastFilter filter{Physics::kAllLayers, false, gameObject()};
    for (const Sphere& s : supports) {
        RaycastHit hit;
        // The start is moved back by kSkin, so the sweep is longer by the same amount and the hit
        // distance is reduced by it again. A body in contact hits at 0.005 and is allowed 0; the
        // clamp stops a closer hit from pushing it backwards.
        if (Physics::Cast(s.center - dir * kSkin, dir, s.radius, distance + kSkin, filter, hit))
            allowed = std::min(allowed, std::max(0.0f, hit.distance - kSkin));
    }
    // The support that is stopped first limits the whole body. Any shortened move counts as
    // resting and drops all speed, so the next step begins again from zero.
    resting_ = allowed < distance;
    if (resting_) velocity = Vector3(0.0f);
    transform()->SetPosition(transform()->position() + dir * allowed);
}

}  // namespace engine
