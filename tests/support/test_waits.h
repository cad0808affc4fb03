#pragma once
// Waiting in tests, defined once: frames until something holds, tasks until they complete, and
// the text of what failed.
//
// - RunUntil / Await run frames on the wall clock (1000 a second), for tests whose peers keep
//   real time (heartbeats, time-outs). Await answers whether the task completed.
// - RunFramesUntil / AwaitFrames run frames on the virtual clock and give the peers' threads a
//   moment between frames; AwaitFrames answers the task's result and throws when it did not
//   complete in time.
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "engine/FrameLoop.h"
#include "engine/Task.h"

namespace hollowfen::test {

inline bool RunUntil(engine::FrameLoop& loop, const std::function<bool()>& done,
                     double seconds = 30) {
    return loop.RunRealTimeUntil(done, seconds, 1000.0f);
}
template <typename T>
bool Await(engine::FrameLoop& loop, const engine::Task<T>& task, double seconds = 30) {
    return RunUntil(
        loop, [&] { return task.IsCompleted(); }, seconds);
}

// False when `wallSeconds` of real time ran out before `done`.
bool RunFramesUntil(engine::FrameLoop& loop, const std::function<bool()>& done,
                    double wallSeconds = 60, float frameSeconds = 1.0f / 60.0f);
template <typename T>
T AwaitFrames(engine::FrameLoop& loop, engine::Task<T>& task, double wallSeconds = 60,
              float frameSeconds = 1.0f / 60.0f) {
    if (!RunFramesUntil(
            loop, [&] { return task.IsCompleted(); }, wallSeconds, frameSeconds))
        throw std::runtime_error("the task did not complete in time");
    return task.GetResult();
}

// The text of what `f` throws, or "(no error)".
template <typename F>
std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}
// The text of a completed task's exception, or "(no error)".
template <typename T>
std::string ErrorText(engine::Task<T>& task) {
    return ErrorOf([&] { task.GetResult(); });
}

}  // namespace hollowfen::test
