#pragma once
// One call runs one frame, always in this order:
//   1. clock: time advances by the frame time (virtual in tests, wall clock in the app)
//   2. main-thread queue: everything posted before the frame began (hub broadcasts, replies)
//   3. early systems: engine services polled once per frame (web requests, input)
//   4. start-ups: Start of every enabled component of an active object not yet started
//   5. frame steps: Update
//   6. routines: component routines and task waits (next frame, delays) that are due
//   7. animation: animation systems, then OnAnimatorMove
//   8. late-frame steps: LateUpdate, then late systems
//   9. destruction: objects destroyed during the frame, children with their parent
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace engine {

enum class FramePhase { Early, Animation, Late };

class FrameLoop {
  public:
    FrameLoop();  // the calling thread becomes the main thread
    ~FrameLoop();
    FrameLoop(const FrameLoop&) = delete;
    FrameLoop& operator=(const FrameLoop&) = delete;

    void RunFrame(float deltaTime);
    void RunFrames(int count, float deltaTime);
    // Runs frames until `done` answers true (checked before each frame) or `maxFrames` have
    // run. Returns whether `done` answered true.
    bool RunUntil(const std::function<bool()>& done, int maxFrames, float deltaTime);
    // Runs frames on the wall clock while `keepGoing` answers true: at about the application's
    // target frame rate when one is set, else at about `framesPerSecond` (Quality.h).
    void RunRealTime(const std::function<bool()>& keepGoing, float framesPerSecond);
    // Like RunUntil, but on the wall clock: for tests that wait on real peers.
    bool RunRealTimeUntil(const std::function<bool()>& done, double maxSeconds,
                          float framesPerSecond = 120.0f);

    // Engine services that run in a phase of every frame. Returns an id for RemoveSystem.
    int AddSystem(FramePhase phase, std::function<void()> step);
    void RemoveSystem(int id);

    // The loop that runs frames now (the last one constructed), or nullptr.
    static FrameLoop* Current();

  private:
    void RunPhase(FramePhase phase);
    struct System {
        int id;
        FramePhase phase;
        std::function<void()> step;
    };
    std::vector<System> systems_;
    int nextSystemId_ = 1;
    double time_ = 0.0;
    std::int64_t frame_ = 0;
    FrameLoop* previous_ = nullptr;
};

// A module's system in whichever frame loop runs now, added once per loop. Frame loops come and
// go (each test makes its own, often at the same address), so the hook holds a token that expires
// with the loop's system. Destroying the hook (its module's state reset) removes the system.
class FrameLoopHook {
  public:
    enum class Outer { Keep, Remove };

    FrameLoopHook() = default;
    ~FrameLoopHook();
    FrameLoopHook(const FrameLoopHook&) = delete;
    FrameLoopHook& operator=(const FrameLoopHook&) = delete;

    // Adds `step` to the current loop unless it is there already; with Outer::Remove, the system
    // in an earlier loop that still exists goes first. Nothing without a current loop.
    void Ensure(FramePhase phase, const std::function<void()>& step, Outer outer = Outer::Keep);

  private:
    std::weak_ptr<int> token_;
    FrameLoop* loop_ = nullptr;
    int systemId_ = 0;
};

}  // namespace engine
