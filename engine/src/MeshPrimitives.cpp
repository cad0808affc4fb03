/*
 * Builds simple meshes as shared vertices plus one submesh of triangle indexes. In all three
 * shapes the corners a, b, c of a triangle run so that cross(b - a, c - a) points out of the box
 * or upwards; changing the order of the indexes turns a face around.
 */
#include "engine/MeshPrimitives.h"

#include <stdexcept>

namespace engine {

std::shared_ptr<Mesh> BoxMesh(const std::string& name, const Vector3& size) {
    auto mesh = std::make_shared<Mesh>();
    mesh->name = name;
    Vector3 lo = -size * 0.5f, hi = size * 0.5f;
    // The bits of i choose the corner: bit 0 is x, bit 1 is y, bit 2 is z, so i = 5 is (hi.x,
    // lo.y, hi.z).
    for (int i = 0; i < 8; ++i)
        mesh->vertices.emplace_back((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y,
                                    (i & 4) ? hi.z : lo.z);
    // Two triangles per face, in the order +Y, -Y, -X, +X, -Z, +Z. The indexes rely on the bit
    // order above.
    mesh->submeshes = {{2, 6, 7, 2, 7, 3, 0, 1, 5, 0, 5, 4, 0, 4, 6, 0, 6, 2,
                        1, 3, 7, 1, 7, 5, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6}};
    return mesh;
}

std::shared_ptr<Mesh> QuadMesh(const std::string& name, float width, float depth) {
    auto mesh = std::make_shared<Mesh>();
    mesh->name = name;
    float w = width * 0.5f, d = depth * 0.5f;
    mesh->vertices = {{-w, 0, -d}, {-w, 0, d}, {w, 0, d}, {w, 0, -d}};
    mesh->normals.assign(4, Vector3(0.0f, 1.0f, 0.0f));
    mesh->submeshes = {{0, 1, 2, 0, 2, 3}};
    return mesh;
}

std::shared_ptr<Mesh> HeightFieldMesh(const std::string& name, float minX, float minZ, int cellsX,
                                      int cellsZ, float cell,
                                      const std::function<float(float x, float z)>& height) {
    // Written as !(cell > 0) so that NaN is refused too.
    if (cellsX <= 0 || cellsZ <= 0 || !(cell > 0.0f))
        throw std::invalid_argument("a height field needs cells of positive size: " + name);
    auto mesh = std::make_shared<Mesh>();
    mesh->name = name;
    for (int iz = 0; iz <= cellsZ; ++iz)
        for (int ix = 0; ix <= cellsX; ++ix) {
            float x = minX + cell * static_cast<float>(ix);
            float z = minZ + cell * static_cast<float>(iz);
            mesh->vertices.emplace_back(x, height(x, z), z);
            mesh->normals.emplace_back(0.0f, 1.0f, 0.0f);
        }
    std::vector<std::uint32_t> triangles;
    // Must match the fill order above, x fastest. A row has cellsX + 1 vertices: with cellsX = 4,
    // at(1, 2) is 2 * 5 + 1 = 11.
    auto at = [&](int ix, int iz) { return static_cast<std::uint32_t>(iz * (cellsX + 1) + ix); };
    for (int iz = 0; iz < cellsZ; ++iz)
        for (int ix = 0; ix < cellsX; ++ix) {
            // Wound so that the top is the front.
            triangles.insert(triangles.end(), {at(ix, iz), at(ix, iz + 1), at(ix + 1, iz + 1),
                                               at(ix, iz), at(ix + 1, iz + 1), at(ix + 1, iz)});
        }
    mesh->submeshes.push_back(std::move(triangles));
    return mesh;
}

}  // namespace engine
