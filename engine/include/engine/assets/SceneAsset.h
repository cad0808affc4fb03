#pragma once
// Scene assets: an object hierarchy in a glTF binary file (GLB), as the map's chunks are stored.
//
// The file is plain glTF 2.0 with what the engine needs beyond it in the nodes' "extras":
//   "layer": int (0..31)             the object's layer ("Water" is 4)
//   "active": bool                   whether the object starts active (default true)
//   "readable": bool                 whether the node's mesh is readable by the CPU (default true)
//   "terrain": {"heights": accessor, "resolution": int, "size": [x, y, z],
//               "material": {"name": text, "shader": text}}   a Terrain and its collider
//   "components": [{"type": text, ...properties}]            components the node carries
// Positions, rotations and vertices are in the engine's axes and metres as they stand (the files
// are written by our own map builder, not exported from another tool). Meshes are triangle
// lists: POSITION (float VEC3), optionally NORMAL, and indices; each primitive is a submesh.
//
// Reading (ReadSceneAsset) parses and checks everything, off the main thread, into plain records
// shared read-only; building (Instantiate) makes the objects on the main thread and cannot fail
// on the file's content, only on an unknown component type, which it checks before making
// anything.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/GameObject.h"
#include "engine/MathUtil.h"
#include "engine/Rendering.h"
#include "engine/Terrain.h"

namespace engine {

class TriangleBvh;

class SceneAssetError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Limits a file cannot talk its way past.
struct SceneAssetLimits {
    static constexpr std::size_t kMaxFileBytes = 64u * 1024u * 1024u;
    static constexpr std::size_t kMaxNodes = 4096;
    static constexpr std::size_t kMaxComponentsPerNode = 16;
    static constexpr int kMaxDepth = 64;
};

struct SceneAssetMaterial {
    std::string name;
    std::string shader = "Standard";
    glm::vec4 color{1.0f};
};

struct SceneAssetComponent {
    std::string type;
    nlohmann::json properties;  // the whole record, "type" included
};

struct SceneAssetNode {
    std::string name;
    int parent = -1;  // index of an earlier node, or -1 under the asset's root
    Vector3 position{0.0f};
    Quaternion rotation{1.0f, 0.0f, 0.0f, 0.0f};
    Vector3 scale{1.0f};
    int layer = 0;
    bool active = true;
    std::shared_ptr<Mesh> mesh;                        // treated as read-only once read
    std::shared_ptr<const TriangleBvh> meshCollision;  // when a MeshCollider is listed
    std::vector<std::shared_ptr<Material>> materials;  // one per submesh
    std::shared_ptr<const TerrainData> terrain;
    std::optional<SceneAssetMaterial> terrainMaterial;
    std::vector<SceneAssetComponent> components;
};

struct SceneAssetData {
    std::string name;
    std::vector<SceneAssetNode> nodes;  // parents before their children
};

// Throws SceneAssetError with the reason on anything malformed or past a limit.
std::shared_ptr<const SceneAssetData> ReadSceneAsset(std::span<const std::uint8_t> bytes,
                                                     std::string name);
// Writes a scene asset file (the map builder's side). Throws std::invalid_argument on records
// that could not be read back.
std::vector<std::uint8_t> WriteSceneAsset(const SceneAssetData& asset);

// Components that scene assets may list, by type name. Built in: "MeshCollider" (on the node's
// mesh) and "BoxCollider" ("center", "size"). Factories run on the main thread, after every object
// of the instance exists and before their creation steps, with the instance's root to find other
// objects by name.
class SceneAssetComponentTypes {
  public:
    using Factory =
        std::function<void(GameObject& object, const nlohmann::json& properties, Transform& root)>;

    SceneAssetComponentTypes();
    void Register(const std::string& type, Factory factory);
    bool Has(const std::string& type) const { return factories_.count(type) != 0; }
    const Factory* Find(const std::string& type) const;

  private:
    std::map<std::string, Factory> factories_;
};

// Builds the asset under `parent` at a position and rotation (main thread). Throws
// SceneAssetError, making nothing, when a component type is unknown.
GameObject* InstantiateSceneAsset(const SceneAssetData& asset,
                                  const SceneAssetComponentTypes& types, const Vector3& position,
                                  const Quaternion& rotation, Transform* parent = nullptr);

}  // namespace engine
