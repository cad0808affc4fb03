#include "engine/Png.h"

#include <climits>
#include <cstdlib>
#include <cstring>

// stb's decoder and encoder, kept private to this file (static functions) so that nothing else
// linked into the program can clash with them.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_MAX_DIMENSIONS 16384
#include <stb/stb_image.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace engine {

namespace {

bool FitsInt(std::size_t size) { return size > 0 && size <= static_cast<std::size_t>(INT_MAX); }

void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

bool Png::ReadSize(std::span<const std::uint8_t> bytes, int& width, int& height) {
    if (!FitsInt(bytes.size())) return false;
    int channels = 0;
    return stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                                 &channels) == 1;
}

bool Png::LoadImage(Texture2D& texture, std::span<const std::uint8_t> bytes, std::string* error,
                    int maxDimension) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    int width = 0;
    int height = 0;
    if (!ReadSize(bytes, width, height)) return fail("The bytes are not a PNG or JPEG image");
    if (width <= 0 || height <= 0 || width > maxDimension || height > maxDimension)
        return fail("The image is " + std::to_string(width) + " x " + std::to_string(height) +
                    ", larger than " + std::to_string(maxDimension) + " x " +
                    std::to_string(maxDimension));
    int channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                            &height, &channels, 4);
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        return fail(std::string("The image does not decode: ") + (reason ? reason : "unknown"));
    }
    std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    std::vector<std::uint8_t> rgba(pixels, pixels + size);
    stbi_image_free(pixels);
    texture.SetPixels(width, height, std::move(rgba));
    return true;
}

std::vector<std::uint8_t> Png::Encode(const Texture2D& texture) {
    std::vector<std::uint8_t> out;
    if (texture.width() <= 0 || texture.height() <= 0 || texture.width() > INT_MAX / 4) return out;
    int ok = stbi_write_png_to_func(&AppendBytes, &out, texture.width(), texture.height(), 4,
                                    texture.pixels().data(), texture.width() * 4);
    if (!ok) out.clear();
    return out;
}

}  // namespace engine
