// Arbitrary bytes into the image decoders (PNG with libpng, JPEG with libjpeg-turbo) as the
// thumbnail extractor calls them. A picture that decodes has its size's pixels, within the size
// limit, and survives a PNG round trip unchanged.
#include <cstdlib>
#include <span>

#include "engine/Png.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hollowfen::fuzz::QuietLog();
    engine::Texture2D texture(2, 2, true);
    std::string why;
    if (!engine::Png::LoadImage(texture, std::span<const std::uint8_t>(data, size), &why)) {
        if (why.empty() || texture.width() != 2 || texture.height() != 2) std::abort();
        return 0;
    }
    if (texture.width() < 1 || texture.height() < 1 ||
        texture.width() > engine::Png::kMaxDimension ||
        texture.height() > engine::Png::kMaxDimension ||
        texture.pixels().size() != static_cast<std::size_t>(texture.width()) *
                                       static_cast<std::size_t>(texture.height()) * 4)
        std::abort();
    std::vector<std::uint8_t> png = engine::Png::Encode(texture);
    engine::Texture2D again(2, 2, false);
    if (png.empty() || !engine::Png::LoadImage(again, png) || again.pixels() != texture.pixels())
        std::abort();
    return 0;
}
