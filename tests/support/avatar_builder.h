#pragma once
// Test avatars: valid VRM 1.0 and 0.x GLB files with a full humanoid skeleton, a skinned body with
// a toon and a non-toon material, a "Face" renderer, a display name and a PNG thumbnail; and
// own-avatar containers sealed with AES-256-GCM. Also the pieces to put together files that are
// wrong on purpose.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hollowfen::test {

enum class AvatarVersion { Vrm1, Vrm0 };

struct AvatarSpec {
    AvatarVersion version = AvatarVersion::Vrm1;
    // VRM 1.0: meta name; 0.x: meta title. nullopt leaves the member out.
    std::optional<std::string> name = "テストアバター";
    bool thumbnail = true;
    int thumbnailWidth = 8;
    int thumbnailHeight = 8;
    std::array<std::uint8_t, 4> thumbnailColor = {200, 120, 40, 255};
    // The thumbnail as a JPEG (baseline, no alpha) instead of a PNG.
    bool thumbnailJpeg = false;
    // Bytes of an unused buffer view after the model data, to make large files.
    std::size_t paddingBytes = 0;
    // Further mesh renderers under the head, with the toon material (e.g. "Face2").
    std::vector<std::string> extraRenderers = {};
    // When above zero: one more mesh ("Shared") of this many primitives that all name one
    // position accessor of `sharedPositionBytes` bytes (as VRM 0.x exporters share one vertex
    // buffer among a mesh's materials), each primitive with its own slice of the triangles.
    int sharedPrimitives = 0;
    std::size_t sharedPositionBytes = 0;
    // A body of realistic size: when above zero, each bone carries a skinned tube of `bodyGrid`
    // by `bodyGrid` vertices (held by the bone and its parent) in place of its small triangle:
    // 35 gives about 30,000 vertices.
    int bodyGrid = 0;
    // Further plain nodes that are no humanoid bones (hair, fingers, skirt, as exported models
    // carry), as chains of four under the head.
    int extraBones = 0;
};

// The bones of the skeleton, by their VRM names, in node order.
const std::vector<std::string>& AvatarBoneNames();

std::vector<std::uint8_t> BuildAvatar(const AvatarSpec& spec = {});

// A GLB file from a glTF JSON document and its binary chunk (padded to 4 bytes here).
std::vector<std::uint8_t> AssembleGlb(const nlohmann::json& gltf,
                                      std::span<const std::uint8_t> bin);
// The same from JSON text as given (for text that is not valid JSON or not UTF-8).
std::vector<std::uint8_t> AssembleGlbText(std::string jsonText, std::span<const std::uint8_t> bin);
// The JSON and binary chunk of a GLB made by AssembleGlb or BuildAvatar.
nlohmann::json GlbJson(std::span<const std::uint8_t> glb);

// A PNG of one colour.
std::vector<std::uint8_t> SolidPng(int width, int height, std::array<std::uint8_t, 4> rgba);
// A baseline JPEG of one colour (alpha is dropped).
std::vector<std::uint8_t> SolidJpeg(int width, int height, std::array<std::uint8_t, 4> rgba);

// A random 32-byte key, and its Base64 text as the avatar container key setting holds it.
std::vector<std::uint8_t> RandomContainerKey();
std::string Base64(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> DecodeBase64(const std::string& text);  // throws on bad input
// nonce (12 random bytes) + AES-256-GCM ciphertext + 16-byte tag.
std::vector<std::uint8_t> SealContainer(std::span<const std::uint8_t> plaintext,
                                        std::span<const std::uint8_t> key);

void WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);

}  // namespace hollowfen::test
