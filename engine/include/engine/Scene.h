#pragma once
// The active scene: owns every object, runs the steps of the frame loop over them, keeps the
// routines, and instantiates templates.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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

  private:
    struct RoutineEntry {
        RoutineId id;
        Ref<Component> owner;
        Routine::Handle handle;
        RoutineId parent = 0;
        bool finished = false;
    };
    template <typename F>
    void ForEachLiveComponent(F&& step);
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
};

}  // namespace engine
