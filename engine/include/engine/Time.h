#pragma once
// The frame clock. The frame loop sets it at the start of every frame: a virtual clock advanced by
// a fixed frame time in tests, the wall clock in the app.
#include <cstdint>

namespace engine {

class Time {
  public:
    static double time() { return time_; }           // seconds since the loop started
    static float deltaTime() { return deltaTime_; }  // duration of the current frame
    static std::int64_t frameCount() { return frameCount_; }

    // Only the frame loop (and tests that drive time by hand) call this.
    static void SetFrame(double time, float deltaTime, std::int64_t frameCount) {
        time_ = time;
        deltaTime_ = deltaTime;
        frameCount_ = frameCount;
    }

  private:
    static inline double time_ = 0.0;
    static inline float deltaTime_ = 0.0f;
    static inline std::int64_t frameCount_ = 0;
};

}  // namespace engine
