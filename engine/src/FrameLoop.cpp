/*
 * Drives the engine frame by frame in a fixed order: time first, then queued main-thread work,
 * systems and scene steps by phase, and destruction last. The run functions differ only in when
 * they stop and where the frame time comes from; all end up in RunFrame(). Creating a loop makes
 * it the current one until it is destroyed, and FrameLoopHook keeps a system registered in
 * whichever loop is current.
 */
#include "engine/FrameLoop.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/Log.h"
#include "engine/MainThreadQueue.h"
#include "engine/Quality.h"
#include "engine/Scene.h"
#include "engine/Task.h"
#include "engine/Time.h"

namespace engine {
namespace {
FrameLoop* current = nullptr;
}

FrameLoop::FrameLoop() : previous_(current) {
    MainThreadQueue::SetMainThread(std::this_thread::get_id());
    current = this;
    // Continues from the present time and frame count, so a new loop does not set the clock back.
    time_ = Time::time();
    frame_ = Time::frameCount();
}

FrameLoop::~FrameLoop() {
    // Nested loops are expected to end in reverse order of creation, each handing back to the one
    // before it.
    if (current == this) current = previous_;
}

FrameLoop* FrameLoop::Current() { return current; }

int FrameLoop::AddSystem(FramePhase phase, std::function<void()> step) {
    int id = nextSystemId_++;
    systems_.push_back({id, phase, std::move(step)});
    return id;
}

void FrameLoop::RemoveSystem(int id) {
    for (auto& s : systems_)
        if (s.id == id) s.step = nullptr;  // erased after the phase, never while it runs
}

void FrameLoop::RunPhase(FramePhase phase) {
    // The size is read again on each pass, so a system added to this phase by a step still runs in
    // the same pass.
    for (std::size_t i = 0; i < systems_.size(); ++i) {
        if (systems_[i].phase != phase || !systems_[i].step) continue;
        // The copy also keeps the callable alive when a step removes its own system.
        auto step = systems_[i].step;  // a step may add systems and move the vector
        try {
            // An exception derived from std::exception is logged and the remaining systems still
            // run.
            step();
        } catch (const std::exception& e) {
            Log::Error(e.what());
        }
    }
    systems_.erase(
        std::remove_if(systems_.begin(), systems_.end(), [](const System& s) { return !s.step; }),
        systems_.end());
}

void FrameLoop::RunFrame(float deltaTime) {
    MainThreadQueue::SetMainThread(std::this_thread::get_id());
    time_ += deltaTime;
    frame_ += 1;
    // Set before any other work, so everything in the frame sees the same time and frame number.
    Time::SetFrame(time_, deltaTime, frame_);

    Scene& scene = Scene::Active();
    MainThreadQueue::Main().Drain();
    RunPhase(FramePhase::Early);
    scene.RunStartups();
    scene.RunUpdates();
    scene.RunRoutines();
    TaskTimers::RunDue(time_, frame_);
    RunPhase(FramePhase::Animation);
    scene.RunAnimatorMoves();
    scene.RunLateUpdates();
    RunPhase(FramePhase::Late);
    scene.RunDestruction();
}

void FrameLoop::RunFrames(int count, float deltaTime) {
    for (int i = 0; i < count; ++i) RunFrame(deltaTime);
}

// Asks before each frame and once after the last: if done() already holds, no frame runs, and with
// maxFrames 0 it is asked just once.
bool FrameLoop::RunUntil(const std::function<bool()>& done, int maxFrames, float deltaTime) {
    for (int i = 0; i < maxFrames; ++i) {
        if (done()) return true;
        RunFrame(deltaTime);
    }
    return done();
}

void FrameLoop::RunRealTime(const std::function<bool()>& keepGoing, float framesPerSecond) {
    using Clock = FramePacer::Clock;
    const FramePacer pacer(framesPerSecond);
    auto last = Clock::now();
    while (keepGoing()) {
        auto start = Clock::now();
        // Measured from start to start, so it includes the sleep: a frame that starts 20 ms after
        // the previous one gets 0.02. The first delta is close to zero.
        float delta = std::chrono::duration<float>(start - last).count();
        last = start;
        RunFrame(delta);
        // Asked after the frame, whose code may have changed the target frame rate.
        std::this_thread::sleep_until(pacer.NextFrameStart(start));
    }
}

bool FrameLoop::RunRealTimeUntil(const std::function<bool()>& done, double maxSeconds,
                                 float framesPerSecond) {
    // Checked between frames only, so a long frame can run past the limit.
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(maxSeconds));
    bool finished = false;
    RunRealTime(
        [&] {
            if (done()) {
                finished = true;
                return false;
            }
            return std::chrono::steady_clock::now() < deadline;
        },
        framesPerSecond);
    // When time runs out, done() is asked again, because the condition may have come true since
    // the last check.
    return finished || done();
}

// ---- FrameLoopHook

FrameLoopHook::~FrameLoopHook() {
    // A live token means the system is still in its loop, and so the loop is still there.
    if (!token_.expired()) loop_->RemoveSystem(systemId_);
}

// Registers the step with the current loop unless it is already there, so it can be called
// repeatedly. If the hook's system is in another loop, Outer::Remove takes it out; otherwise it
// stays there and the hook no longer tracks it.
void FrameLoopHook::Ensure(FramePhase phase, const std::function<void()>& step, Outer outer) {
    FrameLoop* current = FrameLoop::Current();
    if (!current) return;
    bool alive = !token_.expired();
    if (alive && loop_ == current) return;
    if (alive && outer == Outer::Remove) loop_->RemoveSystem(systemId_);
    auto token = std::make_shared<int>(0);
    token_ = token;
    loop_ = current;
    // The callable holds the only lasting reference to the token. When the system is removed or
    // its loop destroyed, the token expires and the hook knows that loop_ must not be used.
    systemId_ = current->AddSystem(phase, [token, step] { step(); });
}

}  // namespace engine
