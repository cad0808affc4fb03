#pragma once
// Cuts an avatar's thumbnail out of its VRM file without loading the model (only the header,
// the JSON chunk and the one image's bytes are read), saves textures as PNG files beside the
// model and loads them back. Thumbnails come from other players' files: every offset is checked
// against the file before it is read, and images larger than 4096 x 4096 are refused from their
// header, before decoding.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/Rendering.h"

namespace TarnSystem {

class VrmThumbnailFixedExtractor {
  public:
    VrmThumbnailFixedExtractor() = delete;

    // The records the thumbnail's place is read into (-1: absent index).
    struct MetaMin {
        int thumbnailImage = -1;  // VRM 1.0: an image index
        int texture = -1;         // VRM 0.x: a texture index
    };
    struct VRM1Min {
        std::optional<MetaMin> meta;
    };
    struct VRM0Min {
        std::optional<MetaMin> meta;
    };
    struct ExtensionsMin {
        std::optional<VRM1Min> VRMC_vrm;
        std::optional<VRM0Min> VRM;
    };
    struct ImageMin {
        int bufferView = -1;
        std::optional<std::string> mimeType;
    };
    struct BufferViewMin {
        int buffer = -1;
        int byteOffset = 0;
        int byteLength = 0;
    };
    struct TextureMin {
        int source = -1;
    };
    struct GltfMin {
        std::optional<ExtensionsMin> extensions;
        std::optional<std::vector<ImageMin>> images;
        std::optional<std::vector<BufferViewMin>> bufferViews;
        std::optional<std::vector<TextureMin>> textures;
    };

    using Texture = std::shared_ptr<engine::Texture2D>;

    // The thumbnail, or nullptr. Failures are logged, never thrown.
    static Texture ExtractThumbnail(std::span<const std::uint8_t> vrmData);
    static Texture ExtractThumbnail(const std::filesystem::path& vrmFilePath);

    // Writes the texture as a PNG file, creating the directory when needed. Throws
    // std::invalid_argument for no texture and std::runtime_error when encoding or writing fails
    // (nothing is written before the encoding has succeeded).
    static void SaveTextureAsPng(const Texture& texture, const std::filesystem::path& filePath);
    // nullptr for a missing or undecodable file; read errors of an existing file are thrown.
    static Texture LoadTextureFromPng(const std::filesystem::path& filePath);
};

}  // namespace TarnSystem
