// Arbitrary bytes as a VRM file into the display-name reader and the thumbnail extractor, in
// memory and from a file. Neither may crash or throw; both forms must agree.
#include <cstdlib>
#include <span>

#include "avatar_files/VrmMetaReader.h"
#include "avatar_files/VrmThumbnailFixedExtractor.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using TarnSystem::VrmMetaReader;
    using Extractor = TarnSystem::VrmThumbnailFixedExtractor;
    hollowfen::fuzz::QuietLog();
    std::span<const std::uint8_t> bytes(data, size);
    VrmMetaReader::GetVrmName(bytes);
    Extractor::Texture fromBytes = Extractor::ExtractThumbnail(bytes);

    const auto& file = hollowfen::fuzz::WriteScratch("Avatar_fuzz.vrm", data, size);
    VrmMetaReader::GetVrmName(file);
    Extractor::Texture fromFile = Extractor::ExtractThumbnail(file);
    if ((fromBytes == nullptr) != (fromFile == nullptr)) std::abort();
    if (fromBytes && fromBytes->pixels() != fromFile->pixels()) std::abort();
    return 0;
}
