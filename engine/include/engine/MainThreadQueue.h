#pragma once
// The main thread's dispatch queue: any thread posts, the frame loop drains it at the start of
// every frame. Work posted while draining runs in the next frame, so a posted item that posts
// again cannot starve the frame.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

class MainThreadQueue {
  public:
    MainThreadQueue();

    void Post(std::function<void()> work);
    // Several items at once, in order: one hand-over for what arrived together.
    void Post(std::vector<std::function<void()>> work);
    // Runs everything posted before the call, in posting order. Returns how many ran.
    std::size_t Drain();
    std::size_t Pending() const;

    // The process's main queue: the one the frame loop drains.
    static MainThreadQueue& Main();
    // The main thread is the one that created the frame loop (or last drained the queue).
    static bool IsMainThread();
    static void SetMainThread(std::thread::id id);

  private:
    mutable std::mutex mutex_;
    std::vector<std::function<void()>> pending_;
};

}  // namespace engine
