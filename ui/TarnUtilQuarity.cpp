/*
 * Applies one of two graphics levels to the frame rate, the render pipeline and the sun's shadows,
 * then saves it. The level and the pipeline settings are static, so all callers share them.
 */
#include "ui/TarnUtilQuarity.h"

#include <stdexcept>

#include "engine/Light.h"
#include "engine/Quality.h"
#include "ui/TarnUtilSetting.h"

namespace TarnSystem {

TarnUtilQuarity::Quarity TarnUtilQuarity::_currentQuarity = TarnUtilQuarity::Quarity::Low;
std::shared_ptr<engine::ForwardRenderPipelineAsset> TarnUtilQuarity::_pipelineSettings;

// The first forward pipeline found is kept for later calls. A failed lookup is not kept, so the
// next call tries again.
engine::ForwardRenderPipelineAsset& TarnUtilQuarity::PipelineSettings() {
    if (!_pipelineSettings)
        _pipelineSettings = std::dynamic_pointer_cast<engine::ForwardRenderPipelineAsset>(
            engine::GraphicsSettings::currentRenderPipeline());
    if (!_pipelineSettings)
        throw std::runtime_error("The renderer has no forward pipeline settings to change");
    return *_pipelineSettings;
}

void TarnUtilQuarity::SetQuality(Quarity quarity) {
    engine::Light* sun = engine::RenderSettings::sun();
    switch (quarity) {
        case Quarity::Low:
            engine::Application::SetTargetFrameRate(30);
            PipelineSettings().renderScale = 0.7f;
            // A scene without a sun skips the shadows only.
            if (sun) sun->shadows = engine::LightShadows::None;
            _currentQuarity = Quarity::Low;
            PipelineSettings().msaaSampleCount = 1;
            break;
        case Quarity::High:
            engine::Application::SetTargetFrameRate(60);
            PipelineSettings().renderScale = 1.0f;
            if (sun) sun->shadows = engine::LightShadows::Hard;
            PipelineSettings().msaaSampleCount = 8;
            _currentQuarity = Quarity::High;
            break;
    }
    // Not reached when PipelineSettings throws, so the saved level then stays as it was.
    TarnUtilSetting::getInstance()->Settings.Quority(_currentQuarity);
}

}  // namespace TarnSystem
