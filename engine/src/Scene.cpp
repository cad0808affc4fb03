/*
 * Owns the scene's objects and drives their lives: creation, waking, per-frame steps, routines and
 * destruction. CreateObject and Attached bring things in, RefreshComponent brings the awake and
 * enabled states up to date, and SetEnabledState queues what the next step has to start or list.
 * The startup, update and routine runs call user code that may create or destroy things, so they
 * go by index, handle or id, and list changes wait in side lists. Destroy only queues;
 * RunDestruction tears down first and frees afterwards.
 */
#include "engine/Scene.h"

#include <algorithm>

#include "engine/EngineContext.h"
#include "engine/Log.h"
#include "engine/Time.h"

namespace engine {
namespace {

// Call only from inside a catch block: the bare throw rethrows the exception being handled, and
// with none it ends the program.
void LogStepFailure() {
    try {
        throw;
    } catch (const std::exception& e) {
        Log::Error(e.what());
    } catch (...) {
        Log::Error("unknown exception in a scene step");
    }
}

}  // namespace

Scene& Scene::Active() { return EngineContext::Current().scene(); }

// An exception from one component is logged and goes no further, so the others still get their
// step and the stepDepth_ count around a walk stays balanced.
void Scene::Invoke(Component& component, void (Component::*step)()) {
    try {
        (component.*step)();
    } catch (...) {
        LogStepFailure();
    }
}

GameObject* Scene::CreateObject(const std::string& name, Transform* parent) {
    std::unique_ptr<GameObject> object(new GameObject(name));
    GameObject* raw = object.get();
    raw->scene_ = this;
    // Objects and components draw from one counter that is not reset, so a lower order_ means
    // older, also across the two kinds.
    raw->order_ = nextOrder_++;
    objects_.push_back(std::move(object));
    IndexName(*raw);
    auto transform = std::make_unique<Transform>();
    transform->gameObject_ = raw;
    transform->order_ = nextOrder_++;
    raw->transform_ = transform.get();
    raw->components_.push_back(std::move(transform));
    if (parent) {
        raw->transform_->parent_ = parent;
        parent->children_.push_back(raw->transform_);
    }
    // Inside Build the object is only noted here; the end of the outermost Build refreshes it.
    if (buildDepth_ > 0) builtObjects_.emplace_back(raw);
    // The transform has no steps of its own, but it takes part in the active state.
    raw->transform_->awoken_ = raw->activeInHierarchy();
    return raw;
}

GameObject* Scene::Find(const std::string& name) const {
    // A path such as "/Ship/Door" loses its leading slash, then "Ship" picks the candidates from
    // the name index and "Door" is looked up below each of them.
    if (name.find('/') != std::string::npos) {
        std::string path = name;
        if (!path.empty() && path.front() == '/') path.erase(0, 1);
        auto slash = path.find('/');
        std::string rootName = path.substr(0, slash);
        auto named = byName_.find(rootName);
        if (named == byName_.end()) return nullptr;
        for (GameObject* object : named->second) {
            // Several roots may share the name; one without an active match does not end the
            // search.
            if (object->destroyPending_ || object->transform_->parent_) continue;
            Transform* found = object->transform_->Find(path.substr(slash + 1));
            if (found && found->gameObject()->activeInHierarchy()) return found->gameObject();
        }
        return nullptr;
    }
    auto named = byName_.find(name);
    if (named == byName_.end()) return nullptr;
    for (GameObject* object : named->second)
        if (!object->destroyPending_ && object->activeInHierarchy()) return object;
    return nullptr;
}

// Places by order_ instead of appending, since a renamed object may be older than those already
// listed: order 5 goes between 3 and 8.
void Scene::IndexName(GameObject& object) {
    auto& list = byName_[object.name.str()];
    // Kept in creation order, as Find answers the oldest.
    auto at = std::upper_bound(
        list.begin(), list.end(), &object,
        [](const GameObject* a, const GameObject* b) { return a->order_ < b->order_; });
    list.insert(at, &object);
}

// The name is passed in because after a rename object.name no longer matches the key the object
// was filed under.
void Scene::UnindexName(GameObject& object, const std::string& name) {
    auto named = byName_.find(name);
    if (named == byName_.end()) return;
    auto& list = named->second;
    list.erase(std::remove(list.begin(), list.end(), &object), list.end());
    // Empty lists are dropped so that names no longer used do not pile up in the map.
    if (list.empty()) byName_.erase(named);
}

void Scene::Renamed(GameObject& object, const std::string& previous) {
    // An object whose link is already cleared must not go back into the index, which holds raw
    // pointers.
    if (!object.link_->target) return;
    UnindexName(object, previous);
    IndexName(object);
}

std::vector<GameObject*> Scene::Roots() const {
    std::vector<GameObject*> roots;
    for (const auto& object : objects_)
        if (!object->transform_->parent_) roots.push_back(object.get());
    return roots;
}

// Holds back Awake and OnEnable while build runs, so that they see the finished hierarchy. Builds
// may nest: only the outermost one, back at depth 0, refreshes what was noted.
void Scene::Build(const std::function<void()>& build) {
    buildDepth_++;
    try {
        build();
    } catch (...) {
        buildDepth_--;
        throw;
    }
    if (--buildDepth_ > 0) return;
    std::vector<Ref<GameObject>> built;
    // Taken out first, as an Awake may call Build again and fill builtObjects_ anew. An object can
    // be noted several times; the awoken_ and enabledState_ flags stop a second Awake or OnEnable.
    built.swap(builtObjects_);
    for (auto& object : built)
        if (object) RefreshActive(*object);
}

GameObject* Scene::Instantiate(const Prefab& prefab, Transform* parent) {
    return Instantiate(prefab, Vector3(0.0f), Identity(), parent);
}

GameObject* Scene::Instantiate(const Prefab& prefab, const Vector3& position,
                               const Quaternion& rotation, Transform* parent) {
    GameObject* root = nullptr;
    Build([&] {
        root = CreateObject(prefab.name + "(Clone)", parent);
        if (prefab.build) prefab.build(*root);
        // Placed after prefab.build, so the given pose replaces what the build set on the root,
        // yet still inside Build and so before Awake.
        if (parent) {
            root->transform_->SetPosition(position);
            root->transform_->SetRotation(rotation);
        } else {
            root->transform_->localPosition = position;
            root->transform_->localRotation = rotation;
        }
    });
    return root;
}

void Scene::Attached(GameObject& object, Component& component) {
    component.order_ = nextOrder_++;
    // During a build the owner is noted, not the component: refreshing the owner later reaches all
    // its components.
    if (buildDepth_ > 0) {
        builtObjects_.emplace_back(&object);
        return;
    }
    RefreshComponent(component);
}

// Compares the state the component should have with the one it was last told, and calls only the
// steps that bridge the two. Calling it again without a change does nothing.
void Scene::RefreshComponent(Component& component) {
    if (buildDepth_ > 0 || component.destroyPending_) return;
    GameObject& object = *component.gameObject_;
    bool active = object.activeInHierarchy() && !object.destroyPending_;
    if (active && !component.awoken_) {
        // Set before the call, so that a refresh from inside Awake does not wake it twice.
        component.awoken_ = true;
        Invoke(component, &Component::Awake);
    }
    // Worked out after Awake, which may have changed enabled_.
    bool wanted = active && component.enabled_ && component.awoken_ && !component.destroyPending_;
    if (wanted && !component.enabledState_) {
        // State first, then the step: if OnEnable disables the component, the nested refresh must
        // find it marked enabled, or OnDisable would not follow.
        SetEnabledState(component, true);
        Invoke(component, &Component::OnEnable);
    } else if (!wanted && component.enabledState_) {
        SetEnabledState(component, false);
        Invoke(component, &Component::OnDisable);
    }
}

// ---- The stepped list and the start-ups

namespace {
// kAdded waits in added_, kListed has an entry in stepped_, kNotListed is in neither.
constexpr std::uint8_t kNotListed = 0, kListed = 1, kAdded = 2;
}

// The owner's order_ stands before the component's own, so the components of one object are
// stepped together.
Scene::Stepped Scene::KeyOf(Component& component) {
    return Stepped{component.gameObject_->order_, component.order_, &component};
}

// Records the state and queues the list changes. It does not alter stepped_ itself, because it is
// also reached from steps that are walking that list.
void Scene::SetEnabledState(Component& component, bool enabled) {
    component.enabledState_ = enabled;
    if (!enabled) {
        // Left in the list, skipped at its turn; dropped at the next change between steps
        // unless it is enabled again first.
        if (component.listed_ == kListed) steppedChanged_ = true;
        return;
    }
    // A component already queued or listed is passed over, so switching it off and on adds no
    // duplicate.
    if (component.listed_ == kNotListed && component.HasUpdate()) {
        component.listed_ = kAdded;
        added_.push_back(&component);
    }
    // Where HasUpdate is false the component stays kNotListed, so neither Start nor the per-frame
    // steps reach it. startPending_ keeps it from being queued twice.
    if (!component.started_ && !component.startPending_ && component.listed_ != kNotListed) {
        component.startPending_ = true;
        starts_.emplace_back(&component);
    }
}

// Brings stepped_ up to date between steps: drops the disabled and forgotten, then merges in the
// new. Both halves keep the list sorted, which the binary search in Forget needs.
void Scene::ApplyStepChanges() {
    if (stepDepth_ > 0) return;  // never under a step that walks the list
    if (steppedChanged_) {
        steppedChanged_ = false;
        auto dropped = [](const Stepped& e) {
            if (e.component && e.component->enabledState_) return false;
            if (e.component) e.component->listed_ = kNotListed;
            return true;
        };
        stepped_.erase(std::remove_if(stepped_.begin(), stepped_.end(), dropped), stepped_.end());
    }
    if (added_.empty()) return;
    std::vector<Stepped> entries;
    entries.reserve(added_.size());
    // One disabled since it was queued goes back to kNotListed, or a later enable would not queue
    // it again.
    for (Component* c : added_) {
        if (c->enabledState_) {
            c->listed_ = kListed;
            entries.push_back(KeyOf(*c));
        } else {
            c->listed_ = kNotListed;
        }
    }
    added_.clear();
    std::sort(entries.begin(), entries.end());
    // Kept as an offset because the insert may move the storage and invalidate iterators. The old
    // entries and the sorted new ones form two sorted runs, which the merge joins without sorting
    // the whole list again.
    const auto middle = static_cast<std::ptrdiff_t>(stepped_.size());
    stepped_.insert(stepped_.end(), entries.begin(), entries.end());
    std::inplace_merge(stepped_.begin(), stepped_.begin() + middle, stepped_.end());
}

// Must run before the component is freed, as stepped_ and added_ hold raw pointers, and while its
// owner still exists, as KeyOf reads the owner's order_.
void Scene::Forget(Component& component) {
    if (component.listed_ == kListed) {
        Stepped key = KeyOf(component);
        auto it = std::lower_bound(stepped_.begin(), stepped_.end(), key);
        // Emptied, not erased: a walk in progress keeps its indexes, and ApplyStepChanges removes
        // the hole later.
        if (it != stepped_.end() && it->component == &component) it->component = nullptr;
        steppedChanged_ = true;
    } else if (component.listed_ == kAdded) {
        added_.erase(std::remove(added_.begin(), added_.end(), &component), added_.end());
    }
    component.listed_ = kNotListed;
}

void Scene::RefreshActive(GameObject& object) {
    if (buildDepth_ > 0) return;
    // A step may destroy the object itself; the handle is then empty and transform_ below is not
    // touched.
    Ref<GameObject> keep(&object);
    // Steps may add or destroy components: walk a snapshot by handle.
    std::vector<Ref<Component>> components;
    for (auto& c : object.components_) components.emplace_back(c.get());
    for (auto& c : components)
        if (c) RefreshComponent(*c);
    if (!keep) return;
    std::vector<Ref<GameObject>> children;
    for (Transform* child : object.transform_->children_)
        children.emplace_back(child->gameObject());
    for (auto& child : children)
        if (child) RefreshActive(*child);
}

// The flags are read at each component's turn, so one that an earlier component disabled is
// skipped in the same walk, and one whose Start has not run yet gets no updates.
template <typename F>
void Scene::ForEachLiveComponent(F&& step) {
    ApplyStepChanges();
    // A step may lead to another run; the raised depth makes its ApplyStepChanges return at once
    // and leave the list alone.
    ++stepDepth_;
    // The list keeps its length during the step (changes wait for the next one); Clear empties it.
    for (std::size_t i = 0; i < stepped_.size(); ++i) {
        Component* c = stepped_[i].component;
        if (c && c->enabledState_ && !c->destroyPending_ && c->started_) step(*c);
    }
    --stepDepth_;
}

void Scene::RunStartups() {
    ApplyStepChanges();
    if (starts_.empty()) return;
    // Those enabled when the step begins, in step order; one enabled during it starts in the
    // next frame.
    std::vector<Ref<Component>> waiting;
    waiting.swap(starts_);
    std::vector<Stepped> due;
    for (auto& ref : waiting) {
        Component* c = ref.get();
        if (!c) continue;
        // One disabled while it waited loses startPending_, so that enabling it again queues it
        // anew.
        if (c->enabledState_ && !c->destroyPending_ && !c->started_)
            due.push_back(KeyOf(*c));
        else
            c->startPending_ = false;
    }
    std::sort(due.begin(), due.end());
    // Handles take over from the raw pointers in due, as one Start may destroy components later in
    // the order.
    std::vector<Ref<Component>> order;
    order.reserve(due.size());
    for (const Stepped& e : due) order.emplace_back(e.component);
    ++stepDepth_;
    for (auto& ref : order) {
        Component* c = ref.get();
        if (!c) continue;
        c->startPending_ = false;
        // Tested again because an earlier Start may have disabled it.
        if (!c->enabledState_ || c->destroyPending_ || c->started_) continue;
        // Set before the call, so a Start that throws is not repeated; from here on the update
        // runs reach the component.
        c->started_ = true;
        Invoke(*c, &Component::Start);
    }
    --stepDepth_;
}

void Scene::RunUpdates() {
    ForEachLiveComponent([&](Component& c) { Invoke(c, &Component::Update); });
}

void Scene::RunAnimatorMoves() {
    ForEachLiveComponent([&](Component& c) { Invoke(c, &Component::OnAnimatorMove); });
}

void Scene::RunLateUpdates() {
    ForEachLiveComponent([&](Component& c) { Invoke(c, &Component::LateUpdate); });
}

// ---- Routines

RoutineId Scene::StartRoutine(Component* owner, Routine routine) {
    // Takes the coroutine out of the Routine; from here on its entry in routines_ holds the
    // handle. An id of 0 means there was nothing to start.
    Routine::Handle handle = routine.Release();
    if (!handle) return 0;
    RoutineId id = nextRoutineId_++;
    routines_.push_back(RoutineEntry{id, Ref<Component>(owner), handle});
    // Runs at once up to the first wait, not in the next frame.
    Step(routines_.back());
    // Step may have grown the list; look the entry up again by id.
    if (RoutineEntry* entry = FindRoutine(id); entry && entry->finished) EraseFinishedRoutines();
    return id;
}

Scene::RoutineEntry* Scene::FindRoutine(RoutineId id) {
    for (auto& entry : routines_)
        if (entry.id == id) return &entry;
    return nullptr;
}

void Scene::Step(RoutineEntry& entryRef) {
    // Copied out first: the resumed code may start routines, and when routines_ grows entryRef is
    // left dangling.
    RoutineId id = entryRef.id;
    Routine::Handle handle = entryRef.handle;
    handle.resume();
    RoutineEntry* entry = FindRoutine(id);
    if (!entry) return;  // stopped from inside itself
    auto& promise = handle.promise();
    if (handle.done()) {
        if (promise.error) {
            try {
                std::rethrow_exception(promise.error);
            } catch (...) {
                LogStepFailure();
            }
        }
        entry->finished = true;
        return;
    }
    if (promise.wait == Routine::promise_type::Wait::Child && promise.child) {
        // The handle moves from the promise into an entry of its own, whose parent field is this
        // routine's id. The child also runs at once up to its first wait.
        Routine::Handle child = std::exchange(promise.child, {});
        RoutineId childId = nextRoutineId_++;
        promise.childId = childId;
        // Copied because push_back may move the entry that the pointer refers to.
        Ref<Component> owner = entry->owner;
        routines_.push_back(RoutineEntry{childId, owner, child, id});
        Step(routines_.back());
    }
}

// The frame test makes a wait last into a later frame, even for zero seconds or a predicate that
// is already true. Half a second asked for at time 10.0 is due in the first later frame whose time
// is 10.5 or more.
bool Scene::Due(const RoutineEntry& entry) const {
    using Wait = Routine::promise_type::Wait;
    const auto& p = entry.handle.promise();
    std::int64_t frame = Time::frameCount();
    switch (p.wait) {
        case Wait::None:
        case Wait::NextFrame:
            return frame > p.frame;
        case Wait::Seconds:
            return frame > p.frame && Time::time() >= p.due;
        case Wait::Until:
            // An empty predicate is never due.
            return frame > p.frame && p.predicate && p.predicate();
        case Wait::Child:
            // The parent stands before its child in routines_, so a child that ends in this pass
            // lets its parent go on in the next one.
            for (const auto& other : routines_)
                if (other.id == p.childId) return other.finished;
            return true;  // the child is gone
    }
    return false;
}

void Scene::RunRoutines() {
    // Routines started while this runs wait for a later frame (their waits began this frame).
    std::vector<RoutineId> ids;
    for (const auto& entry : routines_) ids.push_back(entry.id);
    for (RoutineId id : ids) {
        // Looked up anew at each turn, since an earlier routine may have grown or swept the list.
        RoutineEntry* entry = FindRoutine(id);
        if (!entry || entry->finished) continue;
        // Only the owner's existence counts here: the routines of a disabled component go on.
        if (!entry->owner) {
            entry->finished = true;
            continue;
        }
        bool due = false;
        try {
            due = Due(*entry);
        } catch (...) {
            LogStepFailure();
            // A predicate that throws ends its routine instead of being asked again in each frame.
            entry->finished = true;
            continue;
        }
        if (due) Step(*entry);
    }
    EraseFinishedRoutines();
}

void Scene::EraseFinishedRoutines() {
    // A finished child is kept until its parent has seen it.
    auto keep = [&](const RoutineEntry& entry) {
        if (!entry.finished) return true;
        // Parent 0 marks a routine begun by StartRoutine, with no other routine waiting for its
        // end.
        if (entry.parent == 0) return false;
        const RoutineEntry* parent = nullptr;
        for (const auto& other : routines_)
            if (other.id == entry.parent) parent = &other;
        return parent && !parent->finished && parent->owner;
    };
    std::vector<RoutineEntry> kept;
    for (auto& entry : routines_) {
        if (keep(entry))
            kept.push_back(entry);
        else
            entry.handle.destroy();
    }
    routines_.swap(kept);
}

void Scene::StopRoutine(RoutineId id) {
    for (auto& entry : routines_) {
        if (entry.id == id || entry.parent == id) entry.finished = true;
    }
    // Destroyed at the next sweep, never while it may be running.
}

// Only marks the entries; RunRoutines passes over finished ones and then sweeps them.
void Scene::StopRoutines(const Component* owner) {
    for (auto& entry : routines_)
        if (entry.owner.get() == owner) entry.finished = true;
}

// ---- Destruction

void Scene::Destroy(Object* object) {
    // Null and objects already gone are ignored. A queued object is not marked, so it goes on
    // being stepped until RunDestruction.
    if (!object || !object->link_->target) return;
    if (auto* go = dynamic_cast<GameObject*>(object)) {
        if (go->destroyPending_) return;
    } else if (auto* c = dynamic_cast<Component*>(object)) {
        // A transform goes with its GameObject and cannot be destroyed alone.
        if (c->destroyPending_ || dynamic_cast<Transform*>(c)) return;
    }
    // Queued as a handle: an object queued twice, or freed together with its parent, is found
    // empty at its turn.
    pendingDestroy_.emplace_back(object);
}

// Tears down and frees before returning, so apart from a Transform, which is left alone, the
// caller's pointer is dead afterwards.
void Scene::DestroyImmediate(Object* object) {
    if (!object || !object->link_->target) return;
    if (auto* go = dynamic_cast<GameObject*>(object))
        DestroyNow(*go);
    else if (auto* c = dynamic_cast<Component*>(object))
        DestroyComponentNow(*c);
}

void Scene::RunDestruction() {
    // Teardown steps may destroy more: keep going until nothing is pending.
    while (!pendingDestroy_.empty()) {
        std::vector<Ref<Object>> pending;
        pending.swap(pendingDestroy_);
        for (auto& object : pending)
            if (object) DestroyImmediate(object.get());
    }
}

// Tells the whole subtree, parents before children, and frees nothing itself, so the steps can
// still reach the rest of the hierarchy. The components of an object get OnDisable in a first
// loop, before any of them gets OnDestroy.
void Scene::Teardown(GameObject& object) {
    object.destroyPending_ = true;
    for (auto& c : object.components_) {
        if (c->enabledState_) {
            SetEnabledState(*c, false);
            Invoke(*c, &Component::OnDisable);
        }
    }
    for (auto& c : object.components_) {
        c->destroyPending_ = true;
        StopRoutines(c.get());
        // Without an Awake there is no OnDestroy, which leaves out components of an object that
        // was never active.
        if (c->awoken_ && c.get() != object.transform_) Invoke(*c, &Component::OnDestroy);
    }
    // Copied because the steps may move a child elsewhere and change the list.
    std::vector<Transform*> children = object.transform_->children_;
    for (Transform* child : children) Teardown(*child->gameObject());
}

void Scene::DestroyNow(GameObject& object) {
    if (object.destroyPending_ && !object.link_->target) return;
    Teardown(object);
    // Detach from the parent, then free the whole subtree.
    if (Transform* parent = object.transform_->parent_) {
        auto& siblings = parent->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), object.transform_),
                       siblings.end());
        object.transform_->parent_ = nullptr;
    }
    Remove(object);
}

// Children go first, so no child is left with a parent_ that points to freed memory. Forget and
// UnindexName take the raw pointers out of the step lists and the index before the object is
// freed.
void Scene::Remove(GameObject& object) {
    std::vector<Transform*> children = object.transform_->children_;
    for (Transform* child : children) Remove(*child->gameObject());
    for (auto& c : object.components_) {
        Forget(*c);
        c->Invalidate();
    }
    UnindexName(object, object.name);
    object.Invalidate();
    auto it = std::find_if(objects_.begin(), objects_.end(),
                           [&](const auto& o) { return o.get() == &object; });
    // Frees the object together with its components; the reference must not be used after this.
    if (it != objects_.end()) objects_.erase(it);
}

// Follows the order of Teardown for a single component: OnDisable, end of its routines, OnDestroy,
// and only then the release.
void Scene::DestroyComponentNow(Component& component) {
    GameObject& object = *component.gameObject_;
    if (&component == object.transform_) return;
    if (component.enabledState_) {
        SetEnabledState(component, false);
        Invoke(component, &Component::OnDisable);
    }
    component.destroyPending_ = true;
    StopRoutines(&component);
    if (component.awoken_) Invoke(component, &Component::OnDestroy);
    Forget(component);
    component.Invalidate();
    auto& list = object.components_;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const auto& c) { return c.get() == &component; });
    if (it != list.end()) list.erase(it);
}

void Scene::Clear() {
    std::vector<Ref<GameObject>> everything;
    // Both snapshots are taken before anything is destroyed and hold handles, so objects freed
    // along the way read as empty.
    for (const auto& object : objects_) everything.emplace_back(object.get());
    std::vector<Ref<GameObject>> roots;
    for (GameObject* root : Roots()) roots.emplace_back(root);
    for (auto& root : roots)
        if (root) DestroyNow(*root);
    // A teardown step may have taken an object out of a dying hierarchy (a held item saving
    // itself from its holder): it existed when the clear began, so it goes too.
    for (auto& object : everything)
        if (object) DestroyNow(*object);
    pendingDestroy_.clear();
    // The rules of the sweep do not apply here: waiting, finished, parent and child routines all
    // go.
    for (auto& entry : routines_) entry.handle.destroy();
    routines_.clear();
    builtObjects_.clear();
    buildDepth_ = 0;
    stepped_.clear();
    added_.clear();
    steppedChanged_ = false;
    starts_.clear();
    byName_.clear();
}

}  // namespace engine
