#pragma once
// Image encoding and decoding for textures: PNG (libpng) and JPEG (libjpeg-turbo), which VRM
// thumbnails may be, into RGBA pixels, and RGBA pixels out as PNG. Images larger than the size
// limit are refused from their header alone, before any pixel memory is taken: thumbnails come
// from other players' files.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/Rendering.h"

namespace engine {

class Png {
  public:
    static constexpr int kMaxDimension = 4096;

    // Decodes `bytes` into `texture`, which takes the image's size. On failure the texture is
    // unchanged and `error` (when given) says why.
    static bool LoadImage(Texture2D& texture, std::span<const std::uint8_t> bytes,
                          std::string* error = nullptr, int maxDimension = kMaxDimension);
    // The texture as PNG bytes; empty when encoding fails.
    static std::vector<std::uint8_t> Encode(const Texture2D& texture);
};

}  // namespace engine
