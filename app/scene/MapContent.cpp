/*
 * Computes the map from formulas and fixed constants and packs it into files. MakeChunk builds one
 * cell as a flat list of nodes in which a child names its parent by index, so parents are added
 * before their children. Terrain samples, rocks and the vehicle take their heights from MapHeight,
 * which keeps them on the same ground. MakeMapFiles serialises the chunks and then writes a
 * catalogue with the hash and size of those bytes, so the catalogue has to come last.
 */
#include "app/scene/MapContent.h"

#include <algorithm>
#include <cmath>

#include "app/scene/CampScene.h"
#include "engine/MeshPrimitives.h"
#include "engine/assets/AddressableAssets.h"
#include "engine/physics/Physics.h"

namespace hollowfen::scene {

using engine::Mesh;
using engine::SceneAssetData;
using engine::SceneAssetNode;
using engine::Vector3;
using M = MapLayout;

namespace {

// Eases from 0 at `a` to 1 at `b`, flat at both ends; `a` must be less than `b`. A quarter of the
// way gives 0.0625 * 2.5 = 0.156, halfway gives 0.5.
float SmoothStep(float a, float b, float v) {
    float t = std::clamp((v - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Rolling hills, up to about 14 m above and 4 m below the camp's level.
float Hills(float x, float z) {
    return 6.0f * std::sin(x / 23.0f) * std::cos(z / 19.0f) +
           3.0f * std::sin((x + 2.0f * z) / 31.0f) + 5.0f + 1.5f * std::cos((x - z) / 11.0f);
}

// A small fixed pseudo-random sequence, so every build of the map is the same.
struct Lcg {
    // Unsigned arithmetic wraps at 32 bits by definition, which the sequence relies on.
    std::uint32_t state;
    float Next() {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly, so the result is at least 0 and always below 1.
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
    }
};

std::shared_ptr<engine::Material> Colour(const std::string& name, glm::vec4 colour) {
    auto material = std::make_shared<engine::Material>("Standard");
    material->name = name;
    material->SetColor("_Color", colour);
    return material;
}

// Returns the node's index, for use as the parent of later nodes. It stays valid because nodes are
// only ever appended.
int Add(SceneAssetData& asset, SceneAssetNode node) {
    asset.nodes.push_back(std::move(node));
    return static_cast<int>(asset.nodes.size()) - 1;
}

SceneAssetNode MeshNode(const std::string& name, int parent, const Vector3& position, float yaw,
                        std::shared_ptr<Mesh> mesh, std::shared_ptr<engine::Material> material,
                        bool collider) {
    SceneAssetNode node;
    node.name = name;
    node.parent = parent;
    node.position = position;
    node.rotation = engine::FromEuler(0.0f, yaw, 0.0f);
    node.mesh = std::move(mesh);
    node.materials = {std::move(material)};
    if (collider) node.components.push_back({"MeshCollider", {{"type", "MeshCollider"}}});
    return node;
}

void AddJeep(SceneAssetData& asset, int root) {
    SceneAssetNode jeep =
        MeshNode("Jeep", root, M::kJeep + Vector3(0, MapHeight(M::kJeep.x, M::kJeep.z) + 0.9f, 0),
                 M::kJeepYaw, engine::BoxMesh("JeepBody", {1.9f, 1.4f, 4.2f}),
                 Colour("JeepPaint", {0.3f, 0.35f, 0.2f, 1.0f}), true);
    // The panel is found by this path below the vehicle, so it must match the names of the two
    // nodes added next.
    jeep.components.push_back(
        {"JEEP",
         {{"type", "JEEP"}, {"boneFrontPanel", "Armature/FrontPanel"}, {"openFrontPanel", true}}});
    // The node is moved into the asset here, so its components have to be complete by now.
    const int body = Add(asset, std::move(jeep));
    SceneAssetNode armature;
    armature.name = "Armature";
    armature.parent = body;
    const int arm = Add(asset, std::move(armature));
    // The bonnet: hinged at the front edge of the body.
    Add(asset, MeshNode("FrontPanel", arm, {0.0f, 0.7f, 2.1f}, 0.0f,
                        engine::BoxMesh("FrontPanelMesh", {1.8f, 0.05f, 1.2f}),
                        Colour("JeepPaint", {0.3f, 0.35f, 0.2f, 1.0f}), false));
}

}  // namespace

// Blends the camp's ground into the hills by distance from (6, 0). Up to 45 m only GroundHeight
// counts and from 70 m only Hills; at 57.5 m each gives half. The vehicle, about 20.6 m out,
// therefore stands on the camp's ground.
float MapHeight(float x, float z) {
    const float d = std::hypot(x - 6.0f, z);
    const float w = SmoothStep(M::kCampFlatRadius, M::kHillsFrom, d);
    return (1.0f - w) * GroundHeight(x, z) + w * Hills(x, z);
}

SceneAssetData MakeChunk(int x, int z) {
    SceneAssetData asset;
    asset.name = "chunk_" + std::to_string(x) + "_" + std::to_string(z);
    SceneAssetNode rootNode;
    rootNode.name = "Chunk_" + std::to_string(x) + "_" + std::to_string(z);
    const int root = Add(asset, std::move(rootNode));

    const float x0 = static_cast<float>(x) * M::kChunkSize;
    const float z0 = static_cast<float>(z) * M::kChunkSize;
    auto data = std::make_shared<engine::TerrainData>();
    data->resolution = M::kTerrainResolution;
    data->size = {M::kChunkSize, M::kTerrainHeight, M::kChunkSize};
    // 101 samples span 100 intervals, so the step is 1 m. The last sample of a chunk lies where
    // its neighbour's first one does, at x = 100 for cells 0 and 1, and the edges meet without a
    // gap.
    const float step = M::kChunkSize / static_cast<float>(M::kTerrainResolution - 1);
    for (int iz = 0; iz < M::kTerrainResolution; ++iz)
        for (int ix = 0; ix < M::kTerrainResolution; ++ix)
            data->heights.push_back(
                (MapHeight(x0 + static_cast<float>(ix) * step, z0 + static_cast<float>(iz) * step) -
                 M::kTerrainBase) /
                M::kTerrainHeight);
    SceneAssetNode terrain;
    terrain.name = "Terrain";
    terrain.parent = root;
    // Heights are stored as fractions of the range above this base: ground at 0 m is stored as 10
    // / 60 = 0.167 and comes back as -10 + 10. Changing the base or range must keep the hills,
    // which stay between -5.5 and 15.5 m, inside 0..1.
    terrain.position = {x0, M::kTerrainBase, z0};
    terrain.terrain = std::move(data);
    terrain.terrainMaterial =
        engine::SceneAssetMaterial{"TerrainGrass", "Nature/Terrain/Standard", glm::vec4(1.0f)};
    Add(asset, std::move(terrain));

    // Scenery: rocks away from the camp.
    Lcg random{static_cast<std::uint32_t>((x + 17) * 7919 + (z + 23) * 104729)};
    SceneAssetNode scenery;
    scenery.name = "Scenery";
    scenery.parent = root;
    const int group = Add(asset, std::move(scenery));
    for (int i = 0; i < 12; ++i) {
        // The margin keeps a rock's centre at least 5 m inside the chunk, more than the largest
        // rock (3.5 by 4.2 m) needs at any angle. Separate statements fix the order in which the
        // random numbers are drawn.
        const float rx = x0 + 5.0f + random.Next() * 90.0f;
        const float rz = z0 + 5.0f + random.Next() * 90.0f;
        const float s = 1.0f + random.Next() * 2.5f;
        const float yaw = random.Next() * 360.0f;
        // Skipped only after all four draws, so changing this distance leaves the other rocks
        // where they are. The numbers in the names then have gaps.
        if (std::hypot(rx - 6.0f, rz) < M::kHillsFrom) continue;
        Add(asset,
            MeshNode("Rock_" + std::to_string(i), group, {rx, MapHeight(rx, rz) + s * 0.3f, rz},
                     yaw, engine::BoxMesh("Rock", {s, s * 0.8f, s * 1.2f}),
                     Colour("Rock", {0.45f, 0.43f, 0.4f, 1.0f}), true));
    }
    if (x == 0 && z == -1) {
        // The wall south of the starting point.
        Add(asset, MeshNode("Wall", root, CampLayout::kWallCentre, 0.0f,
                            engine::BoxMesh("Wall", CampLayout::kWallSize),
                            Colour("Stone", {0.5f, 0.5f, 0.5f, 1.0f}), true));
    }
    // The vehicle's position is in world coordinates; moving it over a cell border means changing
    // this condition too.
    if (x == -1 && z == 0) AddJeep(asset, root);
    if (x == -2 && z == 1) {
        SceneAssetNode pond = MeshNode("Pond", root, M::kPond, 0.0f,
                                       engine::BoxMesh("PondSurface", {20.0f, 0.02f, 20.0f}),
                                       Colour("Water", {0.2f, 0.4f, 0.8f, 0.6f}), false);
        pond.layer = engine::LayerMask::kWater;
        Add(asset, std::move(pond));
    }
    return asset;
}

std::vector<MapFile> MakeMapFiles(const std::string& placeholderBase) {
    // Trailing slashes go so that the join below gives exactly one: "base//" still yields
    // "base/map/chunk_0_0.glb".
    std::string base = placeholderBase;
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::vector<MapFile> files;
    engine::CatalogueData catalogue;
    for (int x = M::kMinCell; x <= M::kMaxCell; ++x)
        for (int z = M::kMinCell; z <= M::kMaxCell; ++z) {
            const std::string name = "chunk_" + std::to_string(x) + "_" + std::to_string(z);
            MapFile file{"map/" + name + ".glb", engine::WriteSceneAsset(MakeChunk(x, z))};
            engine::ResourceLocation location;
            location.primaryKey = "map/" + name;
            location.internalId = base + "/" + file.path;
            // Hash and size are taken from the serialised bytes, before the file is moved into the
            // list.
            location.hash = engine::Sha256Hex(file.bytes);
            location.size = file.bytes.size();
            catalogue.locations.push_back(location);
            files.push_back(std::move(file));
        }
    const std::string text = engine::WriteCatalogue(catalogue);
    files.push_back({"map/catalog.json", std::vector<std::uint8_t>(text.begin(), text.end())});
    return files;
}

}  // namespace hollowfen::scene
