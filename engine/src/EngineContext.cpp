#include "engine/EngineContext.h"

#include <atomic>

#include "engine/Scene.h"

namespace engine {

EngineContext& EngineContext::Current() {
    static EngineContext* context = new EngineContext();  // see the header: never destroyed
    return *context;
}

EngineContext::EngineContext() : scene_(std::make_unique<Scene>()) {}

EngineContext::~EngineContext() {
    Reset();
    for (auto it = registrations_.rbegin(); it != registrations_.rend(); ++it)
        it->destroy(it->object);
}

std::size_t EngineContext::NextIndex() {
    static std::atomic<std::size_t> next{0};
    return next++;
}

void* EngineContext::Slot(std::vector<Held>& slots, std::size_t index, Maker make) {
    std::lock_guard lock(mutex_);
    // A handful of modules: a scan is as quick as a map and keeps the order of first use.
    for (const Held& held : slots)
        if (held.index == index) return held.object;
    slots.push_back(make(index));
    return slots.back().object;
}

void EngineContext::Reset() {
    scene_->Clear();
    // Destroyed outside the lock and out of the list: a state's destructor may reach the context
    // again (a cancelled request's awaiter starting another), and then gets a fresh state.
    std::vector<Held> states;
    {
        std::lock_guard lock(mutex_);
        states.swap(states_);
    }
    for (auto it = states.rbegin(); it != states.rend(); ++it) it->destroy(it->object);
}

}  // namespace engine
