#pragma once
// The VRM loader: a VRM 1.0 ("VRMC_vrm") or 0.x ("VRM") GLB file becomes a scene-object
// hierarchy under one root: a node per glTF node with its transform, mesh renderers and
// skinned-mesh renderers with their mesh data, materials with a shader name and their colours,
// and a humanoid bone map from the file's humanoid section on the root.
//
// Axes: glTF is right-handed, the engine has x right, y up and z forward. A VRM 1.0 model faces
// +z in the file and is mirrored on x; a VRM 0.x model faces -z and is mirrored on z, so both
// face the engine's forward once loaded.
//
// Files come from other players, so every offset, length and index is checked against the file
// before it is used, and the sizes that cost memory (vertices, indices, nodes, textures) are
// capped; a file that fails a check throws VrmLoadError and nothing is created. Image data stays
// undecoded: nothing here draws.
//
// Loading has two steps: parsing reads and decodes everything into plain data (any thread; the
// asynchronous loads do it on a worker), building makes the scene objects (main thread). Each
// accessor is decoded once; primitives that share vertices share them in the mesh, and renderers
// of the same mesh share its data.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Humanoid.h"
#include "engine/Task.h"

namespace engine {

// Shader names the loader gives its materials.
inline constexpr const char* kMToonShaderName = "VRM10/MToon10";  // VRM toon shading
inline constexpr const char* kStandardShaderName = "Standard";    // glTF metallic-roughness
inline constexpr const char* kUnlitShaderName = "Unlit";          // KHR_materials_unlit

class VrmLoadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class VrmVersion { Vrm0, Vrm1 };

class Settings;

// What one model may hold at most; a file over any of them fails to load.
struct VrmLimits {
    static constexpr const char* kMaxVerticesSetting = "vrm_max_vertices";
    static constexpr const char* kMaxIndicesSetting = "vrm_max_indices";
    static constexpr const char* kMaxNodesSetting = "vrm_max_nodes";
    static constexpr const char* kMaxTexturesSetting = "vrm_max_textures";

    // Well above what avatars made for phones hold (tens of thousands of vertices, a few
    // hundred nodes, a few dozen textures), and a bound on the memory a hostile file can take:
    // 4 Mi vertices are at most 256 MB of vertex data.
    std::size_t maxVertices = std::size_t{1} << 22;  // summed over all meshes
    std::size_t maxIndices = std::size_t{1} << 24;   // summed over all submeshes
    std::size_t maxNodes = 4096;
    std::size_t maxTextures = 256;  // textures, and images apart

    // The defaults, with each setting that is present in place of its default. Throws
    // std::invalid_argument for a setting that is not a positive whole number.
    static VrmLimits FromSettings(const Settings& settings);
};

struct VrmLoadOptions {
    // VRM 0.x files load as well as VRM 1.0 ones; when false they yield no instance.
    bool acceptVrm0 = false;
    // Renderers are enabled once the model is built; when false they start disabled.
    bool showMeshes = false;
    VrmLimits limits;
};

// On the root of a loaded model.
class VrmInstance : public Component {
  public:
    VrmVersion version = VrmVersion::Vrm1;
    std::string metaName;                 // VRM 1.0 meta name, or 0.x meta title
    HumanoidBoneMap* humanoid = nullptr;  // on the same object

  protected:
    bool HasUpdate() const override { return false; }
};

// A parsed file, not yet in the scene. Can be made on any thread.
struct VrmDocument;

class VrmLoader {
  public:
    // Loads on the calling (main) thread. Answers nullptr when the file is glTF but not a VRM
    // the options accept; throws VrmLoadError when it is not a usable file.
    static VrmInstance* LoadFromBytes(std::span<const std::uint8_t> bytes,
                                      const VrmLoadOptions& options);
    static VrmInstance* LoadFromPath(const std::filesystem::path& path,
                                     const VrmLoadOptions& options);

    // The same, with reading and parsing on a worker thread; the model is built on the main
    // thread when the awaiting code resumes.
    static Task<VrmInstance*> LoadFromBytesAsync(std::vector<std::uint8_t> bytes,
                                                 VrmLoadOptions options);
    static Task<VrmInstance*> LoadFromPathAsync(std::filesystem::path path, VrmLoadOptions options);

    // The two steps apart: parsing (any thread) and building (main thread).
    static std::shared_ptr<const VrmDocument> Parse(std::span<const std::uint8_t> bytes,
                                                    const VrmLimits& limits = {});
    static VrmInstance* Build(const VrmDocument& document, const VrmLoadOptions& options);

    // Whether the bytes are laid out as a GLB file: header, a JSON chunk and chunks that end
    // within the file. Answers the reason when they are not.
    static bool CheckGlbLayout(std::span<const std::uint8_t> bytes, std::string* why = nullptr);

    // The whole file, refusing one larger than `maxBytes`.
    static std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path,
                                              std::uintmax_t maxBytes = 1ull << 30);
};

}  // namespace engine
