/*
 * Builds a bounding-volume tree over a triangle mesh and answers ray and box queries against it.
 * Both constructors keep the triangles whose indices are in range and build the tree once; the
 * queries only read it. Nodes sit in one array in depth-first order and the triangles are
 * reordered in place, so a leaf is a contiguous run of them. Two numberings therefore exist: a
 * triangle's position after reordering, and the id it had in the source mesh. Queries walk the
 * tree with a fixed-size stack whose capacity rests on the build's depth limit.
 */
#include "engine/physics/PhysicsMesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "engine/Rendering.h"

namespace engine {
namespace {

constexpr std::uint32_t kLeafSize = 4;
// Splits halve a 32-bit count, so four or fewer triangles remain after about 30 levels, well
// before this limit.
constexpr int kMaxDepth = 48;

// Slab test; answers the entry distance, or false when the box is missed within [0, maxT].
bool RayBox(const Vector3& origin, const Vector3& invDir, const Vector3& min, const Vector3& max,
            float maxT, float& tEnter) {
    float t0 = 0.0f, t1 = maxT;
    for (int i = 0; i < 3; ++i) {
        float a = (min[i] - origin[i]) * invDir[i];
        float b = (max[i] - origin[i]) * invDir[i];
        // NaN comes from zero times infinity: the ray starts exactly on a plane it runs parallel
        // to, which counts as inside. A parallel ray starting elsewhere gives infinities, which
        // the comparisons below settle.
        if (std::isnan(a) || std::isnan(b)) {
            // A direction parallel to this axis: inside the slab or never.
            if (origin[i] < min[i] || origin[i] > max[i]) return false;
            continue;
        }
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        if (t0 > t1) return false;
    }
    tEnter = t0;
    return true;
}

// Möller–Trumbore, both faces.
bool RayTriangle(const Vector3& o, const Vector3& d, const Vector3& a, const Vector3& b,
                 const Vector3& c, float& t) {
    Vector3 e1 = b - a, e2 = c - a;
    Vector3 p = glm::cross(d, e2);
    float det = glm::dot(e1, p);
    // The ray is parallel to the triangle's plane, or the triangle has no area; both count as a
    // miss.
    if (std::fabs(det) < 1e-12f) return false;
    float inv = 1.0f / det;
    Vector3 s = o - a;
    float u = glm::dot(s, p) * inv;
    if (u < 0.0f || u > 1.0f) return false;
    Vector3 q = glm::cross(s, e1);
    float v = glm::dot(d, q) * inv;
    if (v < 0.0f || u + v > 1.0f) return false;
    // Measured in multiples of d's length, so it is a true distance only when d is a unit vector.
    t = glm::dot(e2, q) * inv;
    return t >= 0.0f;
}

}  // namespace

TriangleBvh::TriangleBvh(const Mesh& mesh) : vertices_(mesh.vertices) {
    const auto n = static_cast<std::uint32_t>(vertices_.size());
    std::uint32_t id = 0;  // triangles are numbered across submeshes, in order
    // The id advances even past a triangle with a bad index, so later ids still match the source:
    // if triangle 0 is dropped, the next one keeps id 1.
    for (const auto& sub : mesh.submeshes)
        for (std::size_t i = 0; i + 2 < sub.size(); i += 3, ++id)
            if (sub[i] < n && sub[i + 1] < n && sub[i + 2] < n)
                triangles_.push_back({{sub[i], sub[i + 1], sub[i + 2]}, id});
    Build();
}

TriangleBvh::TriangleBvh(std::vector<Vector3> vertices, const std::vector<std::uint32_t>& triangles)
    : vertices_(std::move(vertices)) {
    const auto n = static_cast<std::uint32_t>(vertices_.size());
    for (std::size_t i = 0; i + 2 < triangles.size(); i += 3)
        if (triangles[i] < n && triangles[i + 1] < n && triangles[i + 2] < n)
            triangles_.push_back({{triangles[i], triangles[i + 1], triangles[i + 2]},
                                  static_cast<std::uint32_t>(i / 3)});
    Build();
}

void TriangleBvh::Build() {
    nodes_.clear();
    if (triangles_.empty()) return;
    // Only a hint: 100 triangles reserve 51 slots but end up as 63 nodes.
    nodes_.reserve(2 * triangles_.size() / kLeafSize + 1);
    BuildNode(0, static_cast<std::uint32_t>(triangles_.size()), 0);
}

// Appends a node before its children, so a left child directly follows its parent and only the
// right child's index is stored. A non-zero count marks a leaf, with first a triangle position;
// zero marks an inner node, with first the right child. The range must not be empty, or a leaf
// would read as an inner node.
std::uint32_t TriangleBvh::BuildNode(std::uint32_t begin, std::uint32_t end, int depth) {
    // Kept as an index because the recursion may reallocate nodes_ and leave a reference dangling.
    auto index = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back({});
    Vector3 lo(std::numeric_limits<float>::max()), hi(-std::numeric_limits<float>::max());
    Vector3 clo = lo, chi = hi;
    for (std::uint32_t i = begin; i < end; ++i) {
        const auto& t = triangles_[i].v;
        Vector3 a = vertices_[t.x], b = vertices_[t.y], c = vertices_[t.z];
        lo = glm::min(lo, glm::min(a, glm::min(b, c)));
        hi = glm::max(hi, glm::max(a, glm::max(b, c)));
        Vector3 centroid = (a + b + c) / 3.0f;
        clo = glm::min(clo, centroid);
        chi = glm::max(chi, centroid);
    }
    nodes_[index].min = lo;
    nodes_[index].max = hi;
    if (end - begin <= kLeafSize || depth >= kMaxDepth) {
        nodes_[index].first = begin;
        nodes_[index].count = end - begin;
        return index;
    }
    Vector3 extent = chi - clo;
    int axis = extent.x >= extent.y && extent.x >= extent.z ? 0 : (extent.y >= extent.z ? 1 : 2);
    // Splitting by count keeps both halves non-empty even when all centroids coincide: 5 triangles
    // become 2 and 3.
    std::uint32_t mid = begin + (end - begin) / 2;
    // Three times the centroid, which gives the same order without the division.
    auto key = [&](const Tri& t) {
        return vertices_[t.v.x][axis] + vertices_[t.v.y][axis] + vertices_[t.v.z][axis];
    };
    std::nth_element(triangles_.begin() + begin, triangles_.begin() + mid, triangles_.begin() + end,
                     [&](const Tri& a, const Tri& b) { return key(a) < key(b); });
    BuildNode(begin, mid, depth + 1);
    std::uint32_t right = BuildNode(mid, end, depth + 1);
    nodes_[index].first = right;
    nodes_[index].count = 0;
    return index;
}

bool TriangleBvh::Raycast(const Vector3& origin, const Vector3& direction, float maxDistance,
                          RayHit& hit) const {
    if (nodes_.empty()) return false;
    Vector3 invDir(1.0f / direction.x, 1.0f / direction.y, 1.0f / direction.z);
    float best = maxDistance;
    int bestTriangle = -1;
    // Visiting an inner node pops one entry and pushes at most two, so the stack grows by at most
    // one per level.
    std::uint32_t stack[2 * kMaxDepth + 8];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const Node& node = nodes_[stack[--top]];
        float tEnter;
        // Tested again when popped, since best may have shrunk after the push.
        if (!RayBox(origin, invDir, node.min, node.max, best, tEnter)) continue;
        if (node.count > 0) {
            for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
                const auto& tri = triangles_[i].v;
                float t;
                if (RayTriangle(origin, direction, vertices_[tri.x], vertices_[tri.y],
                                vertices_[tri.z], t) &&
                    t <= best) {
                    best = t;
                    bestTriangle = static_cast<int>(i);
                }
            }
            continue;
        }
        // Visit the nearer child first so that its hits prune the farther one.
        std::uint32_t left = static_cast<std::uint32_t>(&node - nodes_.data()) + 1;
        std::uint32_t right = node.first;
        float tl, tr;
        bool hl = RayBox(origin, invDir, nodes_[left].min, nodes_[left].max, best, tl);
        bool hr = RayBox(origin, invDir, nodes_[right].min, nodes_[right].max, best, tr);
        if (hl && hr) {
            // The last push is popped first: with tl = 2 and tr = 5 the swap leaves the left child
            // on top.
            if (tl < tr) std::swap(left, right);
            stack[top++] = left;
            stack[top++] = right;
        } else if (hl) {
            stack[top++] = left;
        } else if (hr) {
            stack[top++] = right;
        }
    }
    if (bestTriangle < 0) return false;
    Vector3 a, b, c;
    Triangle(bestTriangle, a, b, c);
    Vector3 n = glm::cross(b - a, c - a);
    float len = glm::length(n);
    hit.distance = best;
    hit.triangle = static_cast<int>(triangles_[static_cast<std::size_t>(bestTriangle)].id);
    // The normal follows the winding and is not turned toward the ray, even for a hit on the back
    // face.
    hit.normal = len > 0.0f ? n / len : Vector3(0.0f, 1.0f, 0.0f);
    return true;
}

// Compares bounding boxes only, touching included, so a reported triangle may itself miss the box.
// visit receives the position that Triangle() takes, not the source id that Raycast reports.
void TriangleBvh::Query(const Vector3& min, const Vector3& max,
                        const std::function<void(int)>& visit) const {
    if (nodes_.empty()) return;
    std::uint32_t stack[2 * kMaxDepth + 8];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        std::uint32_t index = stack[--top];
        const Node& node = nodes_[index];
        if (node.min.x > max.x || node.max.x < min.x || node.min.y > max.y || node.max.y < min.y ||
            node.min.z > max.z || node.max.z < min.z)
            continue;
        if (node.count > 0) {
            for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
                Vector3 a, b, c;
                Triangle(static_cast<int>(i), a, b, c);
                Vector3 lo = glm::min(a, glm::min(b, c)), hi = glm::max(a, glm::max(b, c));
                if (lo.x <= max.x && hi.x >= min.x && lo.y <= max.y && hi.y >= min.y &&
                    lo.z <= max.z && hi.z >= min.z)
                    visit(static_cast<int>(i));
            }
            continue;
        }
        stack[top++] = index + 1;
        stack[top++] = node.first;
    }
}

void TriangleBvh::Triangle(int index, Vector3& a, Vector3& b, Vector3& c) const {
    const auto& t = triangles_[static_cast<std::size_t>(index)].v;
    a = vertices_[t.x];
    b = vertices_[t.y];
    c = vertices_[t.z];
}

Bounds TriangleBvh::bounds() const {
    if (nodes_.empty()) return {};
    return Bounds::FromMinMax(nodes_[0].min, nodes_[0].max);
}

}  // namespace engine
