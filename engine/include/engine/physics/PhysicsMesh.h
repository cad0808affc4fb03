#pragma once
// A bounding-volume hierarchy over a triangle mesh, so that a cast against a large mesh visits a
// few dozen triangles instead of all of them. Built once from a copy of the mesh's triangles;
// works in the mesh's own space.
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/MathUtil.h"
#include "engine/physics/PhysicsBounds.h"

namespace engine {

class Mesh;

class TriangleBvh {
  public:
    // Every submesh's triangles; indices out of range are dropped.
    explicit TriangleBvh(const Mesh& mesh);
    TriangleBvh(std::vector<Vector3> vertices, const std::vector<std::uint32_t>& triangles);

    struct RayHit {
        float distance;  // in units of the direction's length
        int triangle;    // the triangle's number in the mesh
        Vector3 normal;  // the triangle's unit normal (either side)
    };
    // The nearest triangle the ray meets in [0, maxDistance]; both faces count.
    bool Raycast(const Vector3& origin, const Vector3& direction, float maxDistance,
                 RayHit& hit) const;
    // Calls `visit` with the slot of every triangle whose box overlaps the query box; Triangle()
    // reads a slot, TriangleId() gives its number in the mesh.
    void Query(const Vector3& min, const Vector3& max,
               const std::function<void(int triangle)>& visit) const;

    int triangleCount() const { return static_cast<int>(triangles_.size()); }
    void Triangle(int slot, Vector3& a, Vector3& b, Vector3& c) const;
    int TriangleId(int slot) const {
        return static_cast<int>(triangles_[static_cast<std::size_t>(slot)].id);
    }
    Bounds bounds() const;

  private:
    struct Node {
        Vector3 min, max;
        std::uint32_t first;  // leaf: first triangle slot; inner: right child (left is next)
        std::uint32_t count;  // leaf: triangles; 0 for inner nodes
    };
    void Build();
    std::uint32_t BuildNode(std::uint32_t begin, std::uint32_t end, int depth);

    std::vector<Vector3> vertices_;
    struct Tri {
        glm::uvec3 v;
        std::uint32_t id;  // the triangle's number in the mesh
    };
    std::vector<Tri> triangles_;  // reordered so that each leaf's triangles are adjacent
    std::vector<Node> nodes_;
};

}  // namespace engine
