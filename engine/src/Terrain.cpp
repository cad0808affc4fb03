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
    const float fx = std::clamp(x / size.x, 0.0f, 1.0f) * static_cast<float>(r - 1);
    const float fz = std::clamp(z / size.z, 0.0f, 1.0f) * static_cast<float>(r - 1);
    const int ix = std::min(static_cast<int>(fx), r - 2);
    const int iz = std::min(static_cast<int>(fz), r - 2);
    const float u = fx - static_cast<float>(ix), v = fz - static_cast<float>(iz);
    auto h = [&](int cx, int cz) { return heights[static_cast<std::size_t>(cz * r + cx)]; };
    // The cell's diagonal runs from (x, z+1) to (x+1, z), as in Triangulate.
    float height;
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
    const int r = resolution;
    if (r < 2 || heights.size() < static_cast<std::size_t>(r) * static_cast<std::size_t>(r))
        return mesh;
    const float step = 1.0f / static_cast<float>(r - 1);
    mesh->vertices.reserve(static_cast<std::size_t>(r) * static_cast<std::size_t>(r));
    for (int z = 0; z < r; ++z)
        for (int x = 0; x < r; ++x)
            mesh->vertices.emplace_back(static_cast<float>(x) * step * size.x,
                                        heights[static_cast<std::size_t>(z * r + x)] * size.y,
                                        static_cast<float>(z) * step * size.z);
    std::vector<std::uint32_t> triangles;
    triangles.reserve(static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(r - 1) * 6);
    for (int z = 0; z + 1 < r; ++z)
        for (int x = 0; x + 1 < r; ++x) {
            auto i00 = static_cast<std::uint32_t>(z * r + x);
            auto i10 = i00 + 1;
            auto i01 = i00 + static_cast<std::uint32_t>(r);
            auto i11 = i01 + 1;
            triangles.insert(triangles.end(), {i00, i01, i10, i10, i01, i11});
        }
    mesh->submeshes.push_back(std::move(triangles));
    return mesh;
}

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
    if (!bvh) bvh = std::make_shared<TriangleBvh>(*data_->Triangulate());
    SetSharedMesh(nullptr, std::move(bvh));
}

}  // namespace engine
