// Arbitrary bytes as a VRM file into the loader: parsing, then building the scene objects, which
// are cleared again. Only VrmLoadError may come out.
#include <span>

#include "engine/Scene.h"
#include "engine/VrmLoader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hollowfen::fuzz::QuietLog();
    engine::VrmLoadOptions options;
    options.acceptVrm0 = true;
    options.showMeshes = true;
    // Small limits keep each run short; the limits themselves are part of what is tried.
    options.limits.maxVertices = 1u << 16;
    options.limits.maxIndices = 1u << 18;
    options.limits.maxNodes = 512;
    options.limits.maxTextures = 64;
    try {
        auto document =
            engine::VrmLoader::Parse(std::span<const std::uint8_t>(data, size), options.limits);
        engine::VrmLoader::Build(*document, options);
    } catch (const engine::VrmLoadError&) {
    }
    engine::Scene::Active().Clear();
    return 0;
}
