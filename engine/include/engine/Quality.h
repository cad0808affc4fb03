#pragma once
// Quality settings: the frame rate the real-time frame loop aims at, the render pipeline's
// settings (render scale, multisample anti-aliasing) and the scene's sun, whose shadows quality
// code switches. Nothing is drawn headless; the app's renderer and the tests read these.
//
// An engine reset puts them back as the project sets them up: no target frame rate (the loop's
// own rate), a fresh forward pipeline at full scale without multisampling, no sun chosen.
//
// Main thread only.
#include <chrono>
#include <memory>

namespace engine {

class Light;

class Application {
  public:
    // Frames per second the real-time frame loop aims at; 0 or less: the loop's own rate.
    static int targetFrameRate();
    static void SetTargetFrameRate(int framesPerSecond);
};

// Base of every render pipeline's settings: quality code looks for the kind it knows.
class RenderPipelineAsset {
  public:
    virtual ~RenderPipelineAsset() = default;
};

// The settings of the forward pipeline the app renders with.
class ForwardRenderPipelineAsset : public RenderPipelineAsset {
  public:
    float renderScale = 1.0f;  // the fraction of the screen's resolution drawn
    int msaaSampleCount = 1;   // 1 (off), 2, 4 or 8
};

class GraphicsSettings {
  public:
    // The pipeline in use; nullptr when the project sets none.
    static std::shared_ptr<RenderPipelineAsset> currentRenderPipeline();
    static void SetRenderPipeline(std::shared_ptr<RenderPipelineAsset> pipeline);
};

class RenderSettings {
  public:
    // The scene's sun: the light chosen with SetSun while it exists, else the first enabled
    // directional light on an active object; nullptr when there is none.
    static Light* sun();
    static void SetSun(Light* light);
};

// When a real-time loop starts its next frame: one period of the target frame rate after the
// start of the frame before, or of the loop's own rate without a target (read anew every frame,
// so a change takes effect at once). A frame that overran its period is followed at once; the
// loop does not try to catch up with a burst of frames.
class FramePacer {
  public:
    using Clock = std::chrono::steady_clock;

    explicit FramePacer(float loopFramesPerSecond) : loopFramesPerSecond_(loopFramesPerSecond) {}
    // Seconds per frame; 0 when neither rate is positive (frames run back to back).
    double Period() const;
    Clock::time_point NextFrameStart(Clock::time_point frameStart) const;

  private:
    float loopFramesPerSecond_;
};

}  // namespace engine
