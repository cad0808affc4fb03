#pragma once
// Scene objects and components.
//
// Steps of a component: creation (Awake, when its object is first active), enable (OnEnable),
// start-up (Start, before its first frame step), frame (Update), late-frame (LateUpdate),
// animation-frame (OnAnimatorMove), disable (OnDisable) and teardown (OnDestroy).
// Awake runs once, the first time the object is active in the hierarchy, also for a disabled
// component; OnEnable/OnDisable follow "enabled and active in the hierarchy". Destroy takes
// effect at the end of the frame, children with their parent; DestroyImmediate at once.
//
// Lookups that run every frame cost what they find, not the size of the scene: GetComponent
// tells a component's type by one dynamic_cast per concrete type, remembered; the scene keeps its
// objects indexed by name (so a name changes only by assignment, which the index follows).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "engine/MathUtil.h"
#include "engine/Object.h"
#include "engine/Routine.h"

namespace engine {

class GameObject;
class Scene;
class Transform;

class Component : public Object {
  public:
    Component() = default;
    ~Component() override = default;

    GameObject* gameObject() const { return gameObject_; }
    Transform* transform() const;

    bool enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // Enabled, awake and on an object active in the hierarchy.
    bool isActiveAndEnabled() const { return enabledState_; }

    template <typename T>
    T* GetComponent() const;
    template <typename T>
    T* GetComponentInChildren(bool includeInactive = false) const;

    // Frame-stepped routines owned by this component: the routine runs at once up to its first
    // wait, and ends when this component is destroyed.
    RoutineId StartRoutine(Routine routine);
    void StopRoutine(RoutineId id);
    void StopAllRoutines();

  protected:
    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void LateUpdate() {}
    virtual void OnAnimatorMove() {}
    virtual void OnDisable() {}
    virtual void OnDestroy() {}

    // The engine's own components (animator, agents) hook the frame through these flags
    // instead of scanning every component.
    virtual bool HasUpdate() const { return true; }

  private:
    friend class GameObject;
    friend class Scene;
    GameObject* gameObject_ = nullptr;
    bool enabled_ = true;
    bool awoken_ = false;
    bool started_ = false;
    bool enabledState_ = false;  // OnEnable has run and OnDisable has not
    bool destroyPending_ = false;
    // The scene's bookkeeping: the attach order (steps visit components by object, then by
    // this), where the component is in the scene's list of stepped components, and whether it
    // waits in the list of start-ups.
    std::uint64_t order_ = 0;
    std::uint8_t listed_ = 0;
    bool startPending_ = false;
};

namespace detail {
// Whether a component is a T: one dynamic_cast per concrete type, then remembered (per thread;
// scene objects live on the main thread).
template <typename T>
bool IsA(const Component& component) {
    if constexpr (std::is_base_of_v<T, Component>) return true;
    struct Answer {
        const std::type_info* type;
        bool is;
    };
    thread_local std::vector<Answer> answers;
    const std::type_info* type = &typeid(component);
    for (const Answer& a : answers)
        if (a.type == type) return a.is;
    const bool is = dynamic_cast<const T*>(&component) != nullptr;
    answers.push_back({type, is});
    return is;
}
}  // namespace detail

// A scene object's name: read as the std::string it is; changed only by assignment, which
// keeps the scene's index by name up to date. A copy is a plain name of no object (so that
// `found ? object->name : "none"` and `auto n = object->name` work as they read).
class ObjectName : public std::string {
  public:
    ObjectName(const ObjectName& other) : std::string(other), owner_(nullptr) {}
    ObjectName(std::string name) : std::string(std::move(name)), owner_(nullptr) {}  // NOLINT
    ObjectName(const char* name) : std::string(name), owner_(nullptr) {}             // NOLINT
    ObjectName& operator=(const ObjectName& other) { return *this = std::string(other); }
    ObjectName& operator=(std::string name);
    ObjectName& operator=(const char* name) { return *this = std::string(name); }
    const std::string& str() const { return *this; }

  private:
    friend class GameObject;
    ObjectName(std::string name, GameObject* owner) : std::string(std::move(name)), owner_(owner) {}
    // Changes in place would bypass the index.
    using std::string::append;
    using std::string::assign;
    using std::string::clear;
    using std::string::erase;
    using std::string::insert;
    using std::string::operator+=;
    using std::string::pop_back;
    using std::string::push_back;
    using std::string::replace;
    using std::string::resize;
    using std::string::swap;
    GameObject* owner_;
};

class Transform : public Component {
  public:
    Transform* parent() const { return parent_; }
    // Keeps the world pose unless worldPositionStays is false.
    void SetParent(Transform* parent, bool worldPositionStays = true);
    int childCount() const { return static_cast<int>(children_.size()); }
    Transform* GetChild(int index) const { return children_.at(index); }
    const std::vector<Transform*>& children() const { return children_; }
    // A descendant by name, or by a path of names separated by '/'.
    Transform* Find(const std::string& path) const;
    Transform* root();
    bool IsChildOf(const Transform* other) const;
    int GetSiblingIndex() const;

    Vector3 localPosition = {0.0f, 0.0f, 0.0f};
    Quaternion localRotation = {1.0f, 0.0f, 0.0f, 0.0f};
    Vector3 localScale = {1.0f, 1.0f, 1.0f};

    Vector3 position() const;
    void SetPosition(const Vector3& position);
    Quaternion rotation() const;
    void SetRotation(const Quaternion& rotation);
    void SetPositionAndRotation(const Vector3& position, const Quaternion& rotation);
    Vector3 eulerAngles() const { return ToEuler(rotation()); }
    void SetEulerAngles(const Vector3& degrees) { SetRotation(FromEuler(degrees)); }
    Vector3 localEulerAngles() const { return ToEuler(localRotation); }
    void SetLocalEulerAngles(const Vector3& degrees) { localRotation = FromEuler(degrees); }
    Vector3 lossyScale() const;

    Vector3 forward() const { return rotation() * kForward; }
    Vector3 right() const { return rotation() * kRight; }
    Vector3 up() const { return rotation() * kUp; }

    glm::mat4 localToWorldMatrix() const;
    // Changes whenever the world matrix does (never 0): lets what is derived from the world pose
    // be kept until the pose moves.
    std::uint64_t worldVersion() const {
        WorldMatrix();
        return world_.version;
    }
    glm::mat4 worldToLocalMatrix() const;
    Vector3 TransformPoint(const Vector3& point) const;
    Vector3 InverseTransformPoint(const Vector3& point) const;
    Vector3 TransformDirection(const Vector3& direction) const;
    Vector3 InverseTransformDirection(const Vector3& direction) const;
    void LookAt(const Vector3& worldPosition, const Vector3& worldUp = kUp);
    void Rotate(const Vector3& eulerDegrees);  // in local space
    void Translate(const Vector3& delta);      // in world space

  protected:
    bool HasUpdate() const override { return false; }

  private:
    friend class GameObject;
    friend class Scene;
    // The world matrix, kept from the last time it was asked for with what it was made of: the
    // local pose (compared bit for bit, since these are public fields anyone may write), the
    // parent and the parent's matrix (by its version). Asked again unchanged, it costs a
    // comparison per level instead of a matrix product. Main thread only, like the scene.
    struct WorldCache {
        glm::mat4 matrix{1.0f};
        Vector3 position{0.0f};
        Quaternion rotation{1.0f, 0.0f, 0.0f, 0.0f};
        Vector3 scale{1.0f};
        const Transform* parent = nullptr;
        std::uint64_t parentVersion = 0;
        std::uint64_t version = 0;  // 0: nothing kept yet
    };
    const glm::mat4& WorldMatrix() const;

    Transform* parent_ = nullptr;
    std::vector<Transform*> children_;
    mutable WorldCache world_;
};

class GameObject : public Object {
  public:
    // Creates an object in the active scene (under `parent` when given).
    static GameObject* Create(const std::string& name = "GameObject", Transform* parent = nullptr);
    // An active object by name (or a '/' path from a root), or nullptr.
    static GameObject* Find(const std::string& name);

    ~GameObject() override;

    ObjectName name;
    int layer = 0;
    std::string tag = "Untagged";

    Transform* transform() const { return transform_; }
    bool activeSelf() const { return activeSelf_; }
    bool activeInHierarchy() const;
    void SetActive(bool active);

    template <typename T, typename... Args>
    T* AddComponent(Args&&... args) {
        static_assert(std::is_base_of_v<Component, T>);
        auto component = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = component.get();
        Attach(std::move(component));
        return raw;
    }

    template <typename T>
    T* GetComponent() const {
        if constexpr (std::is_base_of_v<Component, T>) {
            for (const auto& c : components_)
                if (!c->destroyPending_ && detail::IsA<T>(*c)) return static_cast<T*>(c.get());
        } else {
            // Interfaces a component may carry: looked up rarely.
            for (const auto& c : components_)
                if (auto* t = dynamic_cast<T*>(c.get()); t && !c->destroyPending_) return t;
        }
        return nullptr;
    }
    template <typename T>
    std::vector<T*> GetComponents() const {
        std::vector<T*> out;
        for (const auto& c : components_) {
            if (c->destroyPending_) continue;
            if constexpr (std::is_base_of_v<Component, T>) {
                if (detail::IsA<T>(*c)) out.push_back(static_cast<T*>(c.get()));
            } else if (auto* t = dynamic_cast<T*>(c.get())) {
                out.push_back(t);
            }
        }
        return out;
    }
    // Depth first, this object first; objects inactive in the hierarchy are skipped unless
    // includeInactive.
    template <typename T>
    T* GetComponentInChildren(bool includeInactive = false) const {
        T* found = nullptr;
        VisitHierarchy(includeInactive, [&](const GameObject& o) {
            found = o.GetComponent<T>();
            return found == nullptr;
        });
        return found;
    }
    template <typename T>
    std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const {
        std::vector<T*> out;
        VisitHierarchy(includeInactive, [&](const GameObject& o) {
            for (T* t : o.GetComponents<T>()) out.push_back(t);
            return true;
        });
        return out;
    }
    template <typename T>
    T* GetComponentInParent() const;

    const std::vector<std::unique_ptr<Component>>& components() const { return components_; }
    bool destroyPending() const { return destroyPending_; }

  private:
    friend class Scene;
    friend class Component;
    explicit GameObject(std::string objectName);
    void Attach(std::unique_ptr<Component> component);
    // Visits this object and its descendants until `visit` answers false.
    bool VisitHierarchy(bool includeInactive,
                        const std::function<bool(const GameObject&)>& visit) const;

    friend class ObjectName;
    void Renamed(const std::string& previous);

    Transform* transform_ = nullptr;
    bool activeSelf_ = true;
    bool destroyPending_ = false;
    std::vector<std::unique_ptr<Component>> components_;
    Scene* scene_ = nullptr;
    std::uint64_t order_ = 0;  // creation order in the scene
};

template <typename T>
T* Component::GetComponent() const {
    return gameObject_->GetComponent<T>();
}
template <typename T>
T* Component::GetComponentInChildren(bool includeInactive) const {
    return gameObject_->GetComponentInChildren<T>(includeInactive);
}
template <typename T>
T* GameObject::GetComponentInParent() const {
    for (Transform* t = transform_; t; t = t->parent())
        if (T* found = t->gameObject()->GetComponent<T>()) return found;
    return nullptr;
}

// Destroys at the end of the frame: a component, or an object with its children.
void Destroy(Object* object);
// Destroys at once (teardown steps run now).
void DestroyImmediate(Object* object);

}  // namespace engine
