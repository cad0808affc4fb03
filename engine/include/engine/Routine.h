#pragma once
// Frame-stepped routines: coroutines owned by a component that wait by the frame clock.
//   RoutineId id = StartRoutine(Fade());     // runs at once up to its first wait
//   Routine Fade() { co_await WaitForSeconds{0.5}; ...; co_await WaitForNextFrame{}; }
// A timed wait resumes in the first later frame whose time reaches its end. Awaiting another
// Routine runs it as a child under the same owner and resumes when it has finished.
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <utility>

namespace engine {

using RoutineId = std::uint64_t;

struct WaitForSeconds {
    double seconds;
};
struct WaitForNextFrame {};
struct WaitUntil {
    std::function<bool()> predicate;
};

class Routine {
  public:
    struct promise_type;
    using Handle = std::coroutine_handle<promise_type>;

    struct promise_type {
        enum class Wait { None, NextFrame, Seconds, Until, Child };
        Wait wait = Wait::None;
        double due = 0.0;
        std::int64_t frame = 0;
        std::function<bool()> predicate;
        Handle child;  // set by awaiting a Routine, taken by the scheduler
        RoutineId childId = 0;
        std::exception_ptr error;

        Routine get_return_object() { return Routine(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { error = std::current_exception(); }

        std::suspend_always await_transform(WaitForSeconds w);
        std::suspend_always await_transform(WaitForNextFrame);
        std::suspend_always await_transform(WaitUntil w);
        std::suspend_always await_transform(Routine&& routine);
    };

    Routine() = default;
    explicit Routine(Handle h) : handle_(h) {}
    Routine(Routine&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Routine& operator=(Routine&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Routine() {
        if (handle_) handle_.destroy();
    }
    Handle Release() { return std::exchange(handle_, {}); }

  private:
    Handle handle_;
};

}  // namespace engine
