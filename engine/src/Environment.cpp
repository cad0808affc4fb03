/*
 * Keeps the chosen skybox apart from the one used for lighting, both in the engine context:
 * SetSkybox() changes only the first, and UpdateEnvironment() carries it over and counts the call.
 */
#include "engine/Environment.h"

#include "engine/EngineContext.h"
#include "engine/Rendering.h"

namespace engine {

namespace {
struct EnvironmentState {
    std::shared_ptr<Material> skybox;
    std::shared_ptr<Material> lightingSkybox;
    std::int64_t updates = 0;
};
EnvironmentState& State() { return EngineContext::Current().State<EnvironmentState>(); }
}  // namespace

std::shared_ptr<Material> SkyboxSettings::skybox() { return State().skybox; }

void SkyboxSettings::SetSkybox(std::shared_ptr<Material> material) {
    State().skybox = std::move(material);
}

void DynamicGI::UpdateEnvironment() {
    EnvironmentState& s = State();
    // Shares the material and does not copy it; a null skybox is carried over too.
    s.lightingSkybox = s.skybox;
    s.updates++;
}

std::shared_ptr<Material> DynamicGI::environmentSkybox() { return State().lightingSkybox; }

std::int64_t DynamicGI::environmentUpdateCount() { return State().updates; }

}  // namespace engine
