#pragma once
// Meshes made from a few numbers, for scene data and tests: boxes, flat squares and height
// fields. Each comes with its triangle list in one submesh, wound so that the outside (or the
// top) is the front.
#include <functional>
#include <memory>
#include <string>

#include "engine/MathUtil.h"
#include "engine/Rendering.h"

namespace engine {

// A closed box centred on the origin, every face facing outward.
std::shared_ptr<Mesh> BoxMesh(const std::string& name, const Vector3& size);

// A flat rectangle on y = 0 centred on the origin, facing up.
std::shared_ptr<Mesh> QuadMesh(const std::string& name, float width, float depth);

// A grid of square cells of `cell` metres from (minX, minZ), `cellsX` by `cellsZ` cells, each
// corner at the height `height(x, z)`; facing up, normals straight up.
std::shared_ptr<Mesh> HeightFieldMesh(const std::string& name, float minX, float minZ, int cellsX,
                                      int cellsZ, float cell,
                                      const std::function<float(float x, float z)>& height);

}  // namespace engine
