#pragma once
// Tasks for asynchronous methods, as C++20 coroutines.
//
// - A task starts at once and runs up to its first real suspension, so an asynchronous method that
//   is called without being awaited has done its first steps when the call returns.
// - Awaiting something already finished continues at once, without waiting for a frame.
// - Every continuation runs on the main thread: what completes on another thread posts its
//   continuation to the main-thread queue.
// - Exceptions travel through co_await. A task that nobody awaits and that fails logs its error.
// - A task is [[nodiscard]]: a call that is meant to run on by itself says so with Forget().
// - A coroutine lambda's captures live in the closure object, not in the coroutine: keep the
//   closure alive while its task runs (name it), or pass what it needs as parameters.
#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace engine {

namespace detail {
void LogUnobservedTaskFailure(const std::exception_ptr& error);
// Resumes `handle` on the main thread: at once when already there, else through the queue.
void ResumeOnMainThread(std::coroutine_handle<> handle);
void PostToMainThread(std::coroutine_handle<> handle);
}  // namespace detail

template <typename T = void>
class Task;

namespace detail {

template <typename T>
struct TaskResult {
    std::variant<std::monostate, T, std::exception_ptr> result;
    template <typename U>
    void return_value(U&& value) {
        result.template emplace<1>(std::forward<U>(value));
    }
    bool HasError() const { return result.index() == 2; }
    T Take() {
        if (result.index() == 2) std::rethrow_exception(std::get<2>(result));
        return std::move(std::get<1>(result));
    }
    void SetError(std::exception_ptr e) { result.template emplace<2>(std::move(e)); }
    std::exception_ptr Error() const { return result.index() == 2 ? std::get<2>(result) : nullptr; }
};

template <>
struct TaskResult<void> {
    std::exception_ptr error;
    void return_void() {}
    bool HasError() const { return error != nullptr; }
    void Take() {
        if (error) std::rethrow_exception(error);
    }
    void SetError(std::exception_ptr e) { error = std::move(e); }
    std::exception_ptr Error() const { return error; }
};

template <typename T>
struct TaskPromise : TaskResult<T> {
    std::coroutine_handle<> continuation;
    bool detached = false;  // the Task object is gone; the frame frees itself at the end
    bool observed = false;  // someone took the result

    Task<T> get_return_object();
    std::suspend_never initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<TaskPromise> h) noexcept {
            TaskPromise& p = h.promise();
            if (p.continuation) return p.continuation;
            if (p.detached) {
                if (p.HasError()) LogUnobservedTaskFailure(p.Error());
                h.destroy();
            }
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() { this->SetError(std::current_exception()); }
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
  public:
    using promise_type = detail::TaskPromise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle h) : handle_(h) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            Release();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { Release(); }

    bool Valid() const { return static_cast<bool>(handle_); }
    bool IsCompleted() const { return handle_ && handle_.done(); }
    bool IsFaulted() const { return IsCompleted() && handle_.promise().HasError(); }
    // The result of a completed task (rethrows its exception). Only for completed tasks.
    T GetResult() {
        handle_.promise().observed = true;
        return handle_.promise().Take();
    }
    // Lets the task run on by itself; its failure, if any, is logged.
    void Forget() { Release(); }

    struct Awaiter {
        Handle handle;
        bool await_ready() const noexcept { return handle.done(); }
        void await_suspend(std::coroutine_handle<> awaiting) noexcept {
            handle.promise().continuation = awaiting;
        }
        T await_resume() {
            handle.promise().observed = true;
            return handle.promise().Take();
        }
    };
    Awaiter operator co_await() const& noexcept { return Awaiter{handle_}; }
    Awaiter operator co_await() const&& noexcept { return Awaiter{handle_}; }

  private:
    void Release() {
        if (!handle_) return;
        auto h = std::exchange(handle_, {});
        if (h.done()) {
            if (h.promise().HasError() && !h.promise().observed)
                detail::LogUnobservedTaskFailure(h.promise().Error());
            h.destroy();
        } else {
            h.promise().detached = true;
        }
    }

    Handle handle_;
};

template <typename T>
Task<T> detail::TaskPromise<T>::get_return_object() {
    return Task<T>(Task<T>::Handle::from_promise(*this));
}

// A result completed by code rather than by a coroutine, from any thread: the engine's side of an
// operation (a hub reply, a web request, an asset load). Cheap to copy; copies share one state.
template <typename T = void>
class CompletionSource {
    struct State {
        std::mutex mutex;
        bool done = false;
        std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

  public:
    CompletionSource() : state_(std::make_shared<State>()) {}

    template <typename U = T>
    requires(!std::is_void_v<U>) bool SetResult(U value) {
        return Complete([&](State& s) { s.value.emplace(std::move(value)); });
    }
    template <typename U = T>
    requires std::is_void_v<U>
    bool SetResult() {
        return Complete([](State&) {});
    }
    bool SetException(std::exception_ptr error) {
        return Complete([&](State& s) { s.error = std::move(error); });
    }
    bool IsCompleted() const {
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const {
            std::lock_guard lock(state->mutex);
            return state->done;
        }
        bool await_suspend(std::coroutine_handle<> h) {
            std::lock_guard lock(state->mutex);
            if (state->done) return false;
            state->waiters.push_back(h);
            return true;
        }
        T await_resume() {
            std::lock_guard lock(state->mutex);
            if (state->error) std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>) return *state->value;
        }
    };
    Awaiter operator co_await() const noexcept { return Awaiter{state_}; }

    // A task that completes with this source (for code that wants a Task).
    Task<T> AsTask() const {
        CompletionSource self = *this;
        co_return co_await self;
    }

  private:
    template <typename F>
    bool Complete(F&& store) {
        std::vector<std::coroutine_handle<>> waiters;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->done) return false;
            store(*state_);
            state_->done = true;
            waiters.swap(state_->waiters);
        }
        for (auto h : waiters) detail::ResumeOnMainThread(h);
        return true;
    }

    std::shared_ptr<State> state_;
};

// Resumes in the first frame whose time reaches now + seconds (never in the current frame).
struct DelayAwaiter {
    double seconds;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() const noexcept {}
};
inline DelayAwaiter Delay(double seconds) { return DelayAwaiter{seconds}; }

// Resumes in the next frame.
struct NextFrameAwaiter {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() const noexcept {}
};
inline NextFrameAwaiter NextFrame() { return {}; }

// Resumes on the main thread: at once when already there, else in the next queue drain.
struct SwitchToMainThreadAwaiter {
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> h) { detail::PostToMainThread(h); }
    void await_resume() const noexcept {}
};
inline SwitchToMainThreadAwaiter SwitchToMainThread() { return {}; }

// A task that has already completed.
inline Task<void> CompletedTask() { co_return; }
template <typename T>
Task<T> FromResult(T value) {
    co_return value;
}

// Waits by the frame clock. The frame loop resumes them in its routines step.
class TaskTimers {
  public:
    static void AddDelay(double seconds, std::coroutine_handle<> h);
    static void AddNextFrame(std::coroutine_handle<> h);
    // Resumes every wait due at this frame: next-frame waits registered before this frame, and
    // delays whose time has come.
    static void RunDue(double now, std::int64_t frame);
    static std::size_t Pending();
};

}  // namespace engine
