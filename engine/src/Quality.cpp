/*
 * Keeps the frame rate, render pipeline and sun in the QualityState of the current EngineContext,
 * and turns the frame rate into frame start times. State() is asked on each call, so the settings
 * follow the current context.
 */
#include "engine/Quality.h"

#include "engine/EngineContext.h"
#include "engine/GameObject.h"
#include "engine/Light.h"
#include "engine/Object.h"
#include "engine/Scene.h"

namespace engine {
namespace {

struct QualityState {
    int targetFrameRate = -1;
    std::shared_ptr<RenderPipelineAsset> pipeline = std::make_shared<ForwardRenderPipelineAsset>();
    Ref<Light> sun;
};

QualityState& State() { return EngineContext::Current().State<QualityState>(); }

}  // namespace

int Application::targetFrameRate() { return State().targetFrameRate; }

void Application::SetTargetFrameRate(int framesPerSecond) {
    State().targetFrameRate = framesPerSecond;
}

std::shared_ptr<RenderPipelineAsset> GraphicsSettings::currentRenderPipeline() {
    return State().pipeline;
}

void GraphicsSettings::SetRenderPipeline(std::shared_ptr<RenderPipelineAsset> pipeline) {
    State().pipeline = std::move(pipeline);
}

// A chosen sun is returned without a test that it is enabled or directional. Without one, the
// answer is the first enabled directional light under the active scene's roots, oldest root first,
// or null.
Light* RenderSettings::sun() {
    if (Light* chosen = State().sun.get()) return chosen;
    for (GameObject* root : Scene::Active().Roots())
        for (Light* light : root->GetComponentsInChildren<Light>())
            if (light->enabled() && light->type == LightType::Directional) return light;
    return nullptr;
}

void RenderSettings::SetSun(Light* light) { State().sun = light; }

// A target above zero wins over the loop's own rate; 60 gives about 0.0167 s. With neither, the
// period is 0 and the next frame may start at once.
double FramePacer::Period() const {
    const int target = Application::targetFrameRate();
    if (target > 0) return 1.0 / target;
    if (loopFramesPerSecond_ > 0.0f) return 1.0 / loopFramesPerSecond_;
    return 0.0;
}

FramePacer::Clock::time_point FramePacer::NextFrameStart(Clock::time_point frameStart) const {
    return frameStart +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(Period()));
}

}  // namespace engine
