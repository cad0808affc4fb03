/*
 * Treats a square grid of heights as a surface: checks it, samples it at a point and turns it into
 * triangles for collision. Heights are stored row by row along z and scaled by size.y. Sampling
 * splits each cell into the same two triangles as the mesh, so height queries and collision agree.
 * Terrain adds the transform around the sampling, and TerrainCollider passes the collision tree
 * on.
 */
#include "engine/Terrain.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/physics/PhysicsMesh.h"

namespace engine {

void TerrainData::Validate() const {
    if (resolution < 2 || resolution > 4097)
        throw std::invalid_argument("terrain resolution out of range: " +
                                    std::to_string(resolution));
    const auto r = static_cast<std::size_t>(resolution);
    if (heights.size() != r * r)
        throw std::invalid_argument("terrain heights do not match its resolution");
    // x and z are divisors when sampling, so they must be above zero; y only scales and may be
    // zero or negative.
    if (!std::isfinite(size.x) || !std::isfinite(size.y) || !std::isfinite(size.z) || size.x <= 0 ||
        size.z <= 0)
        throw std::invalid_argument("terrain size is not usable");
    for (float h : heights)
        if (!std::isfinite(h)) throw std::invalid_argument("terrain height is not a number");
}

float TerrainData::SampleLocalHeight(float x, float z) const {
    if (resolution < 2 || heights.size() < static_cast<std::size_t>(resolution) * resolution)
        return 0.0f;
    const int r = resolution;
    // Points outside the terrain take the height at its edge. With resolution 3 and size.x 10, x =
    // 7.5 gives fx 1.5, so cell 1 and u 0.5; x = 10 gives fx 2, held back to cell 1 with u 1.
    const float fx = std::clamp(x / size.x, 0.0f, 1.0f) * static_cast<float>(r - 1);
    const float fz = std::clamp(z / size.z, 0.0f, 1.0f) * static_cast<float>(r - 1);
    const int ix = std::min(static_cast<int>(fx), r - 2);
    const int iz = std::min(static_cast<int>(fz), r - 2);
    const float u = fx - static_cast<float>(ix), v = fz - static_cast<float>(iz);
    auto h = [&](int cx, int cz) { return heights[static_cast<std::size_t>(cz * r + cx)]; };
    // The cell's diagonal runs from (x, z+1) to (x+1, z), as in Triangulate.
    float height;
    // Corner heights 0.2 at the cell's origin, 0.4 at x+1 and 0.6 at z+1 give 0.2 + 0.05 + 0.2 =
    // 0.45 for u 0.25, v 0.5. On the diagonal both formulas give the same value, so there is no
    // step.
    if (u + v <= 1.0f)
        height = h(ix, iz) + (h(ix + 1, iz) - h(ix, iz)) * u + (h(ix, iz + 1) - h(ix, iz)) * v;
    else
        height = h(ix + 1, iz + 1) + (h(ix, iz + 1) - h(ix + 1, iz + 1)) * (1.0f - u) +
                 (h(ix + 1, iz) - h(ix + 1, iz + 1)) * (1.0f - v);
    return height * size.y;
}

std::shared_ptr<Mesh> TerrainData::Triangulate() const {
    auto mesh = std::make_shared<Mesh>();
    mesh->name = "Terrain";
    std::vector<std::uint32_t> triangles;
    TriangulateTerrain(*this, mesh->vertices, triangles);
    mesh->submeshes.push_back(std::move(triangles));
    return mesh;
}

// A snapshot: heights changed later reach it only through another call.
void TerrainData::BuildCollision() { collision = std::make_shared<TriangleBvh>(*Triangulate()); }

float Terrain::SampleHeight(const Vector3& worldPosition) const {
    if (!terrainData) return transform()->position().y;
    const Vector3 local = transform()->InverseTransformPoint(worldPosition);
    return transform()
        ->TransformPoint(
            Vector3(local.x, terrainData->SampleLocalHeight(local.x, local.z), local.z))
        .y;
}

void TerrainCollider::SetTerrainData(std::shared_ptr<const TerrainData> data) {
    data_ = std::move(data);
    if (!data_) {
        SetSharedMesh(nullptr, nullptr);
        return;
    }
    std::shared_ptr<const TriangleBvh> bvh = data_->collision;
    // The data is const here, so a tree built for this collider is not stored back; another
    // collider on the same data would build its own.
    if (!bvh) bvh = std::make_shared<TriangleBvh>(*data_->Triangulate());
    SetSharedMesh(nullptr, std::move(bvh));
}

}  // namespace engine
