#pragma once
// The engine's state in one place: the scene, and the lists and registries of every module
// (colliders and bodies, navigation meshes and agents, cameras, animators, task waits, resources,
// web requests, input devices, the UI panel) and of the libraries above the engine. One context
// serves the process; Reset() puts all of it back as it was at start-up in one call.
//
// - A module keeps its state in a default-constructible struct private to its sources and
//   reaches it with State<T>(): made on first use, destroyed by Reset(), made afresh on next use.
//   A state's destructor undoes what it set up elsewhere (a frame loop system, a handle).
// - Registration<T>() is for what start-up code registers once (the hub client factories): made
//   on first use, kept by Reset().
// - Reset() first destroys every scene object (their teardown steps run, and they leave the
//   module lists), then the states, newest first. Main thread only, between frames.
// - State<T>() and Registration<T>() may be called from any thread.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace engine {

class Scene;

class EngineContext {
  public:
    // The process's context; never destroyed, since logging and web requests may still reach it
    // while static destructors run.
    static EngineContext& Current();

    EngineContext();
    ~EngineContext();
    EngineContext(const EngineContext&) = delete;
    EngineContext& operator=(const EngineContext&) = delete;

    Scene& scene() { return *scene_; }

    template <typename T>
    T& State() {
        return *static_cast<T*>(Slot(states_, IndexOf<T>(), &Make<T>));
    }
    template <typename T>
    T& Registration() {
        return *static_cast<T*>(Slot(registrations_, IndexOf<T>(), &Make<T>));
    }

    void Reset();

  private:
    struct Held {
        std::size_t index = 0;
        void* object = nullptr;
        void (*destroy)(void*) = nullptr;
    };
    using Maker = Held (*)(std::size_t index);

    template <typename T>
    static Held Make(std::size_t index) {
        return Held{index, new T(), [](void* p) { delete static_cast<T*>(p); }};
    }
    // One small number per state type, handed out on first use.
    template <typename T>
    static std::size_t IndexOf() {
        static const std::size_t index = NextIndex();
        return index;
    }
    static std::size_t NextIndex();
    void* Slot(std::vector<Held>& slots, std::size_t index, Maker make);

    std::unique_ptr<Scene> scene_;
    std::mutex mutex_;
    std::vector<Held> states_;         // in the order of first use
    std::vector<Held> registrations_;  // likewise; never destroyed by Reset
};

}  // namespace engine
