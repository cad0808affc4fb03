#pragma once
// The streamed map's content, as the map builder writes it and the web server serves it: 4 x 4
// chunks of 100 m around the camp (cells -2..1 along x and z), each a scene asset with its
// terrain (hills, flattened to the camp's ground around the camp, the water basin pressed in),
// scenery meshes and, in the camp's north-west cell, the vehicle. What other code finds by name
// in the scene (the bonfire, chairs, firewood, "WaterBlock_50m") stays in the scene.
#include <memory>
#include <string>
#include <vector>

#include "engine/assets/AssetCatalogue.h"
#include "engine/assets/SceneAsset.h"

namespace hollowfen::scene {

struct MapLayout {
    static constexpr float kChunkSize = 100.0f;
    static constexpr int kMinCell = -2;  // cells kMinCell..kMaxCell along x and along z
    static constexpr int kMaxCell = 1;
    static constexpr int kTerrainResolution = 101;  // one sample per metre
    static constexpr float kTerrainBase = -10.0f;   // the terrains' origin height
    static constexpr float kTerrainHeight = 60.0f;  // the terrains' height range
    static constexpr float kCampFlatRadius =
        45.0f;                                  // around the camp's centre the ground is the camp's
    static constexpr float kHillsFrom = 70.0f;  // past this the hills have their full height
    // The vehicle, in cell (-1, 0).
    static constexpr engine::Vector3 kJeep{-12.0f, 0.0f, 10.0f};
    static constexpr float kJeepYaw = 30.0f;
    // A pond surface on the "Water" layer in cell (-2, 1), left out of the walkable mesh.
    static constexpr engine::Vector3 kPond{-150.0f, 0.5f, 150.0f};
};

// The map's ground height at a world position (the terrain's samples are this at whole metres).
float MapHeight(float x, float z);

// The chunk of a cell: its root node, terrain, scenery and (in its cell) the vehicle.
engine::SceneAssetData MakeChunk(int x, int z);

struct MapFile {
    std::string path;  // relative to the content folder, e.g. "map/chunk_0_0.glb"
    std::vector<std::uint8_t> bytes;
};

// Every file of the map: the chunks and the catalogue "map/catalog.json", whose locations lie
// under `placeholderBase`.
std::vector<MapFile> MakeMapFiles(const std::string& placeholderBase);

}  // namespace hollowfen::scene
