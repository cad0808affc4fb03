#pragma once
// The scene's environment as renderer records: the skybox material, and the environment lighting
// computed from it. Nothing is drawn headless; the app's renderer and the tests read these.
//
// An engine reset puts them back as at start-up: no skybox, lighting never recomputed.
// Main thread only.
#include <cstdint>
#include <memory>

namespace engine {

class Material;

class SkyboxSettings {
  public:
    // The scene's skybox; nullptr leaves the scene without one.
    static std::shared_ptr<Material> skybox();
    static void SetSkybox(std::shared_ptr<Material> material);
};

class DynamicGI {
  public:
    // Recomputes the ambient and reflection lighting from the current skybox.
    static void UpdateEnvironment();
    // The skybox the lighting was last computed from (nullptr: none or never), and how often it
    // was computed since start-up.
    static std::shared_ptr<Material> environmentSkybox();
    static std::int64_t environmentUpdateCount();
};

}  // namespace engine
