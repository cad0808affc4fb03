#pragma once
// Terrains: a height field with its size, drawn with a material template, walked on through the
// navigation build and hit by physics casts through its collider. Both use the same two
// triangles per cell, so what an agent walks on is what a ray finds.
//
// A terrain is axis-aligned in its object's space: sample (0, 0) at the object's origin, the
// field spanning size.x along x and size.z along z, heights a fraction (0..1) of size.y.
#include <memory>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Rendering.h"
#include "engine/navigation/NavigationBuild.h"
#include "engine/physics/Physics.h"

namespace engine {

class TriangleBvh;

struct TerrainData : NavMeshTerrain {
    // The height (in units of size.y scaled, i.e. world units above the terrain's origin) at a
    // point of the terrain's own space; points outside the field read its nearest edge.
    float SampleLocalHeight(float x, float z) const;
    // The field as triangles in the terrain's own space.
    std::shared_ptr<Mesh> Triangulate() const;
    // The casting structure; BuildCollision() makes it (off the main thread is fine).
    std::shared_ptr<const TriangleBvh> collision;
    void BuildCollision();
    // Throws std::invalid_argument unless the field is usable: resolution 2..4097, exactly
    // resolution^2 finite heights, a finite size with positive x and z.
    void Validate() const;
};

class Terrain : public Component {
  public:
    std::shared_ptr<const TerrainData> terrainData;
    std::shared_ptr<Material> materialTemplate;

    // The terrain's height under a world position, in world units (the object's y included).
    float SampleHeight(const Vector3& worldPosition) const;

  protected:
    bool HasUpdate() const override { return false; }
};

// The collider of a terrain: casts against the terrain data's triangles.
class TerrainCollider : public MeshCollider {
  public:
    void SetTerrainData(std::shared_ptr<const TerrainData> data);
    const std::shared_ptr<const TerrainData>& terrainData() const { return data_; }

  private:
    std::shared_ptr<const TerrainData> data_;
};

}  // namespace engine
