/*
 * Resumes suspended coroutines on the main thread or when their waits run out. The awaiters hand
 * their handles to TaskTimers, which keeps them in the current engine context's state until RunDue
 * is called with a time and frame at which they are due. The detail functions resume a handle at
 * once or through the main thread's queue. Handles are only borrowed here and never destroyed.
 */
#include "engine/Task.h"

#include <algorithm>

#include "engine/EngineContext.h"
#include "engine/Log.h"
#include "engine/MainThreadQueue.h"
#include "engine/Time.h"

namespace engine {

void detail::LogUnobservedTaskFailure(const std::exception_ptr& error) {
    // Rethrowing is the standard way to read what an exception_ptr holds.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        Log::Error(e.what());
    } catch (...) {
        Log::Error("unknown exception in an asynchronous operation");
    }
}

void detail::ResumeOnMainThread(std::coroutine_handle<> handle) {
    if (MainThreadQueue::IsMainThread())
        handle.resume();
    else
        PostToMainThread(handle);
}

void detail::PostToMainThread(std::coroutine_handle<> handle) {
    MainThreadQueue::Main().Post([handle] { handle.resume(); });
}

// True means no suspension: code already on the main thread runs straight on.
bool SwitchToMainThreadAwaiter::await_ready() const noexcept {
    return MainThreadQueue::IsMainThread();
}

namespace {
struct TimerState {
    struct Wait {
        double due;
        std::int64_t frame;  // frame in which the wait began
        std::coroutine_handle<> handle;
    };
    std::vector<Wait> delays;
    std::vector<Wait> nextFrames;

    // A reset forgets the waits without resuming them: what they would resume belonged to the
    // scene that is gone. The coroutines cannot be destroyed here (a Task may still own one), so
    // they stay reachable, never run.
    ~TimerState() {
        static auto* forgotten = new std::vector<std::coroutine_handle<>>();
        for (const auto* waits : {&delays, &nextFrames})
            for (const Wait& w : *waits) forgotten->push_back(w.handle);
    }
};
TimerState& timers() { return EngineContext::Current().State<TimerState>(); }
}  // namespace

void DelayAwaiter::await_suspend(std::coroutine_handle<> h) { TaskTimers::AddDelay(seconds, h); }
void NextFrameAwaiter::await_suspend(std::coroutine_handle<> h) { TaskTimers::AddNextFrame(h); }

void TaskTimers::AddDelay(double seconds, std::coroutine_handle<> h) {
    timers().delays.push_back({Time::time() + seconds, Time::frameCount(), h});
}

void TaskTimers::AddNextFrame(std::coroutine_handle<> h) {
    // The due time is a filler; RunDue looks only at the frame of these waits.
    timers().nextFrames.push_back({0.0, Time::frameCount(), h});
}

// Takes the due waits out of both lists before resuming any, because a resumed coroutine may add
// new waits and so move the vectors' storage. Next-frame waits go first, then delays, each in the
// order they were added.
void TaskTimers::RunDue(double now, std::int64_t frame) {
    TimerState& t = timers();
    std::vector<std::coroutine_handle<>> due;
    auto take = [&](std::vector<TimerState::Wait>& waits, auto isDue) {
        auto split = std::stable_partition(waits.begin(), waits.end(),
                                           [&](const TimerState::Wait& w) { return !isDue(w); });
        for (auto it = split; it != waits.end(); ++it) due.push_back(it->handle);
        waits.erase(split, waits.end());
    };
    take(t.nextFrames, [&](const TimerState::Wait& w) { return w.frame < frame; });
    // A wait never ends in the frame it began in, even with zero seconds. Begun in frame 10 at
    // time 2.0 for 0.5 seconds, it is due from frame 11 on, once the time reaches 2.5.
    take(t.delays, [&](const TimerState::Wait& w) { return w.frame < frame && w.due <= now; });
    for (auto h : due) h.resume();
}

std::size_t TaskTimers::Pending() { return timers().delays.size() + timers().nextFrames.size(); }

}  // namespace engine
