#pragma once
// The two graphics quality levels and how they set the renderer: frame rate, render scale, the
// sun's shadows and multisample anti-aliasing. The level applied is recorded in the user's
// settings. Main thread only.
#include <memory>

namespace engine {
class ForwardRenderPipelineAsset;
}

namespace TarnSystem {

class TarnUtilQuarity {
  public:
    enum class Quarity : int { Low = 0, High = 1 };

    // Low: 30 frames per second, render scale 0.7, no sun shadows, no multisampling.
    // High: 60 frames per second, render scale 1.0, hard sun shadows, 8 samples.
    // Any other value applies nothing. Then the level last applied goes into the settings
    // (saved when it changed). Without the renderer's pipeline settings this throws
    // std::runtime_error once the frame rate is set, and records nothing.
    static void SetQuality(Quarity quarity);
    static Quarity GetCurrentQuarity() { return _currentQuarity; }

  private:
    friend class TarnUtilSettingTestAccess;
    static engine::ForwardRenderPipelineAsset& PipelineSettings();

    static Quarity _currentQuarity;
    // Looked up on first use and kept.
    static std::shared_ptr<engine::ForwardRenderPipelineAsset> _pipelineSettings;
};

}  // namespace TarnSystem
