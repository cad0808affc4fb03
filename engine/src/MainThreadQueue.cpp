/*
 * Collects work from any thread under a mutex and runs it on the thread that calls Drain. Both
 * Post overloads append to pending_, Drain takes the whole list and runs it in order, and Main
 * gives one queue shared by the process. Drain does not check which thread it is on.
 */
#include "engine/MainThreadQueue.h"

#include <atomic>
#include <iterator>
#include <utility>

#include "engine/Log.h"

namespace engine {
namespace {
// Starts as the thread that runs static initialization; SetMainThread must be called if another
// thread takes that role.
std::atomic<std::thread::id> mainThreadId{std::this_thread::get_id()};
}

MainThreadQueue::MainThreadQueue() = default;

void MainThreadQueue::Post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(work));
}

void MainThreadQueue::Post(std::vector<std::function<void()>> work) {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) {
        pending_.swap(work);
        return;
    }
    pending_.insert(pending_.end(), std::make_move_iterator(work.begin()),
                    std::make_move_iterator(work.end()));
}

std::size_t MainThreadQueue::Drain() {
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // Taken by swap so that the lock is free while work runs: an item may Post without
        // deadlock, and what it posts waits for the next Drain.
        batch.swap(pending_);
    }
    for (auto& work : batch) {
        try {
            work();
        } catch (const std::exception& e) {
            Log::Error(e.what());
        } catch (...) {
            Log::Error("unknown exception in main-thread work");
        }
    }
    return batch.size();
}

std::size_t MainThreadQueue::Pending() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

MainThreadQueue& MainThreadQueue::Main() {
    static MainThreadQueue* queue = new MainThreadQueue();  // lives for the process
    return *queue;
}

bool MainThreadQueue::IsMainThread() { return std::this_thread::get_id() == mainThreadId.load(); }

void MainThreadQueue::SetMainThread(std::thread::id id) { mainThreadId.store(id); }

}  // namespace engine
