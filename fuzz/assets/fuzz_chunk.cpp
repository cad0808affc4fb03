// Bytes into the chunk reader. Raw input is read as a file; it also patches a valid chunk (a
// terrain, a mesh with a collider, a child and a component list) so that the search starts deep
// inside the format rather than at its magic number: the first byte picks the mode.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/assets/SceneAsset.h"

namespace {

std::vector<std::uint8_t> MakeValid() {
    engine::SceneAssetData asset;
    engine::SceneAssetNode root;
    root.name = "Root";
    asset.nodes.push_back(root);
    engine::SceneAssetNode terrain;
    terrain.name = "Terrain";
    terrain.parent = 0;
    auto data = std::make_shared<engine::TerrainData>();
    data->resolution = 3;
    data->size = {10.0f, 5.0f, 10.0f};
    data->heights = {0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
    terrain.terrain = data;
    terrain.terrainMaterial = engine::SceneAssetMaterial{"Grass", "Terrain", glm::vec4(1.0f)};
    asset.nodes.push_back(terrain);
    engine::SceneAssetNode box;
    box.name = "Box";
    box.parent = 0;
    box.layer = 4;
    box.mesh = std::make_shared<engine::Mesh>();
    box.mesh->vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    box.mesh->normals = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
    box.mesh->submeshes = {{0, 1, 2, 0, 2, 3}};
    box.components = {
        {"MeshCollider", {{"type", "MeshCollider"}}},
        {"JEEP", {{"type", "JEEP"}, {"boneFrontPanel", "Panel"}, {"openFrontPanel", true}}}};
    asset.nodes.push_back(box);
    engine::SceneAssetNode panel;
    panel.name = "Panel";
    panel.parent = 2;
    asset.nodes.push_back(panel);
    return engine::WriteSceneAsset(asset);
}

void Read(const std::vector<std::uint8_t>& bytes) {
    try {
        auto asset = engine::ReadSceneAsset(bytes, "fuzz");
        // What was accepted must be safe to build from: check the invariants the builder needs.
        for (std::size_t i = 0; i < asset->nodes.size(); ++i) {
            const auto& n = asset->nodes[i];
            if (n.parent >= static_cast<int>(i)) std::abort();
            if (n.mesh)
                for (const auto& sub : n.mesh->submeshes)
                    for (auto index : sub)
                        if (index >= n.mesh->vertices.size()) std::abort();
            if (n.terrain &&
                n.terrain->heights.size() !=
                    static_cast<std::size_t>(n.terrain->resolution) * n.terrain->resolution)
                std::abort();
        }
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::uint8_t> valid = MakeValid();
    if (size == 0) return 0;
    const std::uint8_t mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 0) {
        Read(std::vector<std::uint8_t>(data, data + size));
    } else if (mode == 1) {
        // Patches: (offset, byte) pairs applied to the valid file.
        std::vector<std::uint8_t> bytes = valid;
        for (std::size_t i = 0; i + 3 <= size; i += 3) {
            const std::size_t at =
                (static_cast<std::size_t>(data[i]) << 8 | data[i + 1]) % bytes.size();
            bytes[at] = data[i + 2];
        }
        Read(bytes);
    } else {
        // The input as the JSON chunk over the valid file's binary chunk.
        std::uint32_t jsonLength;
        std::memcpy(&jsonLength, valid.data() + 12, 4);
        std::vector<std::uint8_t> bytes(valid.begin(), valid.begin() + 12);
        std::vector<std::uint8_t> text(data, data + size);
        while (text.size() % 4) text.push_back(' ');
        auto put = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        put(static_cast<std::uint32_t>(text.size()));
        put(0x4E4F534A);
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.insert(bytes.end(), valid.begin() + 20 + jsonLength, valid.end());
        const auto total = static_cast<std::uint32_t>(bytes.size());
        std::memcpy(bytes.data() + 8, &total, 4);
        Read(bytes);
    }
    return 0;
}
