#pragma once
// The active scene: owns every object, runs the steps of the frame loop over them, keeps the
// routines, and instantiates templates.
//
// What a frame step costs follows what changes, not the size of the scene:
// - the components that have frame steps and are enabled (on an active object) are kept in one
//   list in step order (by object creation, then by attach order); each step walks that list as
//   it stood when the step began: changes made during a step (a component enabled, added or
//   destroyed) are applied between steps, and a component disabled or destroyed during a step is
//   skipped when its turn comes;
// - start-ups wait in a list of their own, so the start-up step costs nothing when nothing
//   starts;
// - objects are indexed by name for Find.
// The rules of which step a change reaches are those of FrameLoop.h and GameObject.h: a
// component enabled during a step is first visited by the next step that begins; one that
// starts in a frame's start-up step gets that frame's frame steps; one that was not started
// when the start-up step began gets no frame steps until the next frame's start-up step.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Routine.h"

namespace engine {

// A template: builds an object hierarchy under the root it is given. The built objects' creation
// and enable steps run when the build is complete, so that their fields are set first.
struct Prefab {
    std::string name;
    std::function<void(GameObject& root)> build;
};

class Scene {
  public:
    static Scene& Active();

    // Destroys every object at once (teardown steps run) and forgets every routine.
    void Clear();

    GameObject* CreateObject(const std::string& name, Transform* parent);
    GameObject* Find(const std::string& name) const;
    // Every root object, in creation order.
    std::vector<GameObject*> Roots() const;
    std::size_t ObjectCount() const { return objects_.size(); }

    GameObject* Instantiate(const Prefab& prefab, Transform* parent = nullptr);
    GameObject* Instantiate(const Prefab& prefab, const Vector3& position,
                            const Quaternion& rotation, Transform* parent = nullptr);
    // Runs `build` with creation steps held back, then runs them for what it made.
    void Build(const std::function<void()>& build);

    void Destroy(Object* object);
    void DestroyImmediate(Object* object);

    // Frame steps, in the frame loop's order.
    void RunStartups();
    void RunUpdates();
    void RunRoutines();
    void RunAnimatorMoves();
    void RunLateUpdates();
    void RunDestruction();

    RoutineId StartRoutine(Component* owner, Routine routine);
    void StopRoutine(RoutineId id);
    void StopRoutines(const Component* owner);
    std::size_t RoutineCount() const { return routines_.size(); }

    // Used by GameObject and Component when their state changes.
    void Attached(GameObject& object, Component& component);
    void RefreshActive(GameObject& object);
    void RefreshComponent(Component& component);
    void Renamed(GameObject& object, const std::string& previous);

  private:
    struct RoutineEntry {
        RoutineId id;
        Ref<Component> owner;
        Routine::Handle handle;
        RoutineId parent = 0;
        bool finished = false;
    };
    // One entry of the stepped list: the component's place in step order, and the component
    // (null once it has been freed; the entry goes at the next change between steps).
    struct Stepped {
        std::uint64_t object;
        std::uint64_t order;
        Component* component;
        bool operator<(const Stepped& other) const {
            return object != other.object ? object < other.object : order < other.order;
        }
    };
    static Stepped KeyOf(Component& component);
    template <typename F>
    void ForEachLiveComponent(F&& step);
    void SetEnabledState(Component& component, bool enabled);
    void ApplyStepChanges();
    void Forget(Component& component);
    void IndexName(GameObject& object);
    void UnindexName(GameObject& object, const std::string& name);
    void Invoke(Component& component, void (Component::*step)());
    void Step(RoutineEntry& entry);
    bool Due(const RoutineEntry& entry) const;
    void DestroyNow(GameObject& object);
    void DestroyComponentNow(Component& component);
    void Teardown(GameObject& object);
    void Remove(GameObject& object);
    RoutineEntry* FindRoutine(RoutineId id);
    void EraseFinishedRoutines();

    std::vector<std::unique_ptr<GameObject>> objects_;
    std::vector<Ref<Object>> pendingDestroy_;
    std::vector<RoutineEntry> routines_;
    RoutineId nextRoutineId_ = 1;
    int buildDepth_ = 0;
    std::vector<Ref<GameObject>> builtObjects_;

    std::uint64_t nextOrder_ = 1;
    std::vector<Stepped> stepped_;        // in step order
    std::vector<Component*> added_;       // enabled since the last change between steps
    bool steppedChanged_ = false;         // an entry was disabled or freed since then
    int stepDepth_ = 0;                   // steps running (one, unless a step runs a frame)
    std::vector<Ref<Component>> starts_;  // enabled and not started yet, in no order
    std::unordered_map<std::string, std::vector<GameObject*>> byName_;  // in creation order
};

}  // namespace engine
