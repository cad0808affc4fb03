/*
 * Implements game objects, their components and the transform tree that links them. Changes to
 * names, active flags, enabled flags and parents are stored here first and then reported to the
 * scene, which looks after the consequences. A Transform stores only values local to its parent;
 * world values are worked out up the parent chain, and WorldMatrix() caches its result and notices
 * changes by comparing values and version numbers. Setters for world values convert back into
 * local ones.
 */
#include "engine/GameObject.h"

#include <algorithm>
#include <cstring>
#include <glm/gtc/matrix_transform.hpp>
#include <sstream>
#include <utility>

#include "engine/Scene.h"

namespace engine {

// ---- Component

Transform* Component::transform() const { return gameObject_ ? gameObject_->transform() : nullptr; }

void Component::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    // Stored before the scene is told, so that the refresh sees the new value.
    enabled_ = enabled;
    Scene::Active().RefreshComponent(*this);
}

RoutineId Component::StartRoutine(Routine routine) {
    return Scene::Active().StartRoutine(this, std::move(routine));
}
void Component::StopRoutine(RoutineId id) { Scene::Active().StopRoutine(id); }
void Component::StopAllRoutines() { Scene::Active().StopRoutines(this); }

// ---- GameObject

GameObject::GameObject(std::string objectName) : name(std::move(objectName), this) {}

// Assigning a name works like assigning a string, but also tells the owning object the previous
// name. Assigning an equal name reports nothing.
ObjectName& ObjectName::operator=(std::string name) {
    std::string& self = *this;
    if (self == name) return *this;
    std::string previous = std::exchange(self, std::move(name));
    if (owner_) owner_->Renamed(previous);
    return *this;
}

void GameObject::Renamed(const std::string& previous) {
    // An object that is not in a scene yet has nobody to tell.
    if (scene_) scene_->Renamed(*this, previous);
}

GameObject::~GameObject() = default;

GameObject* GameObject::Create(const std::string& name, Transform* parent) {
    return Scene::Active().CreateObject(name, parent);
}

GameObject* GameObject::Find(const std::string& name) { return Scene::Active().Find(name); }

// One inactive ancestor is enough to make the object inactive, even if its own flag is set.
bool GameObject::activeInHierarchy() const {
    for (const Transform* t = transform_; t; t = t->parent())
        if (!t->gameObject()->activeSelf_) return false;
    return true;
}

void GameObject::SetActive(bool active) {
    if (activeSelf_ == active) return;
    activeSelf_ = active;
    Scene::Active().RefreshActive(*this);
}

void GameObject::Attach(std::unique_ptr<Component> component) {
    component->gameObject_ = this;
    // Refers to the component itself and not to the pointer, so it stays valid after the move
    // below. Owner and list are both set before the scene hears of the component.
    Component& ref = *component;
    components_.push_back(std::move(component));
    Scene::Active().Attached(*this, ref);
}

// Visits parents before their children. A false from visit ends the whole walk, whereas a skipped
// inactive branch returns true so that its siblings are still visited.
bool GameObject::VisitHierarchy(bool includeInactive,
                                const std::function<bool(const GameObject&)>& visit) const {
    if (!includeInactive && !activeInHierarchy()) return true;
    if (!visit(*this)) return false;
    for (Transform* child : transform_->children())
        if (!child->gameObject()->VisitHierarchy(includeInactive, visit)) return false;
    return true;
}

// ---- Transform

void Transform::SetParent(Transform* parent, bool worldPositionStays) {
    if (parent == parent_) return;
    for (Transform* p = parent; p; p = p->parent_)
        if (p == this) return;  // a parent under its own child would make a cycle
    // World values depend on parent_, so they have to be read before it changes.
    Vector3 worldPosition = position();
    Quaternion worldRotation = rotation();
    Vector3 worldScale = lossyScale();
    if (parent_) {
        auto& siblings = parent_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    parent_ = parent;
    // The transform becomes the last child of its new parent.
    if (parent_) parent_->children_.push_back(this);
    // Without this the local values stay as they are, and the object may move in the world.
    if (worldPositionStays) {
        SetPosition(worldPosition);
        SetRotation(worldRotation);
        Vector3 parentScale = parent_ ? parent_->lossyScale() : Vector3(1.0f);
        localScale = worldScale / glm::max(parentScale, Vector3(1e-12f));
    }
    // The new ancestors may be active or inactive, so activeInHierarchy() can change although no
    // flag was touched.
    Scene::Active().RefreshActive(*gameObject());
}

// Follows one child name per path part, taking the first match at each level without going back:
// if the first of two children named "a" has no "b", "a/b" gives null. Inactive objects are found
// too.
Transform* Transform::Find(const std::string& path) const {
    const Transform* current = this;
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        // Leading and doubled slashes are ignored, so "/a//b" means "a/b".
        if (part.empty()) continue;
        const Transform* next = nullptr;
        for (Transform* child : current->children_)
            if (child->gameObject()->name == part) {
                next = child;
                break;
            }
        if (!next) return nullptr;
        current = next;
    }
    // A path without any names never leaves this transform and gives null.
    return current == this ? nullptr : const_cast<Transform*>(current);
}

Transform* Transform::root() {
    Transform* t = this;
    while (t->parent_) t = t->parent_;
    return t;
}

// A transform counts as a child of itself; a null argument gives false.
bool Transform::IsChildOf(const Transform* other) const {
    for (const Transform* t = this; t; t = t->parent_)
        if (t == other) return true;
    return false;
}

int Transform::GetSiblingIndex() const {
    // A transform without a parent reports 0, whatever other roots there are.
    if (!parent_) return 0;
    auto& siblings = parent_->children_;
    return static_cast<int>(std::find(siblings.begin(), siblings.end(), this) - siblings.begin());
}

namespace {
// Shared by all transforms, so no two cached matrices get the same number. It starts at 1 because
// 0 marks a cache that was never filled.
std::uint64_t nextWorldVersion = 1;

// Compares bytes and not numbers: an unchanged NaN counts as equal, while 0.0 and -0.0 differ,
// which costs no more than a rebuild.
template <typename T>
bool SameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}
}  // namespace

// Rebuilds the matrix only if a local value, the parent or the parent's version has changed. The
// result refers to the cache, so a later call may overwrite it. Although const, it writes that
// cache.
const glm::mat4& Transform::WorldMatrix() const {
    // Must come before the version is read: this call brings the ancestors up to date first. If a
    // grandparent moves and gets version 7, its child sees the mismatch and becomes 8, and this
    // transform then becomes 9.
    const glm::mat4* parentMatrix = parent_ ? &parent_->WorldMatrix() : nullptr;
    const std::uint64_t parentVersion = parent_ ? parent_->world_.version : 0;
    WorldCache& cache = world_;
    if (cache.version != 0 && cache.parent == parent_ && cache.parentVersion == parentVersion &&
        SameBits(cache.position, localPosition) && SameBits(cache.rotation, localRotation) &&
        SameBits(cache.scale, localScale))
        return cache.matrix;
    // translate * rotate * scale, put together directly: the same numbers as multiplying the
    // three matrices (every other term is a product with 0 or 1), at a fraction of the cost.
    const glm::mat3 r = glm::mat3_cast(localRotation);
    // The first three columns are the rotated axes, each stretched by its scale; the fourth is the
    // position.
    const glm::mat4 local(glm::vec4(r[0] * localScale.x, 0.0f),
                          glm::vec4(r[1] * localScale.y, 0.0f),
                          glm::vec4(r[2] * localScale.z, 0.0f), glm::vec4(localPosition, 1.0f));
    cache.matrix = parentMatrix ? *parentMatrix * local : local;
    cache.position = localPosition;
    cache.rotation = localRotation;
    cache.scale = localScale;
    cache.parent = parent_;
    cache.parentVersion = parentVersion;
    cache.version = nextWorldVersion++;
    return cache.matrix;
}

glm::mat4 Transform::localToWorldMatrix() const { return WorldMatrix(); }

// Inverted anew on each call, and only meaningful if no scale along the chain is zero.
glm::mat4 Transform::worldToLocalMatrix() const { return glm::inverse(localToWorldMatrix()); }

Vector3 Transform::position() const {
    return parent_ ? parent_->TransformPoint(localPosition) : localPosition;
}

void Transform::SetPosition(const Vector3& position) {
    localPosition = parent_ ? parent_->InverseTransformPoint(position) : position;
}

Quaternion Transform::rotation() const {
    // Normalized at each level so that rounding errors do not build up along a deep chain.
    return parent_ ? glm::normalize(parent_->rotation() * localRotation) : localRotation;
}

void Transform::SetRotation(const Quaternion& rotation) {
    // Solves parent * local = rotation for local.
    localRotation =
        parent_ ? glm::normalize(glm::inverse(parent_->rotation()) * rotation) : rotation;
}

void Transform::SetPositionAndRotation(const Vector3& position, const Quaternion& rotation) {
    SetPosition(position);
    SetRotation(rotation);
}

Vector3 Transform::lossyScale() const {
    // Multiplies the scales axis by axis and ignores rotations in between, so under a turned,
    // unevenly scaled parent it can differ from the stretch in WorldMatrix().
    return parent_ ? parent_->lossyScale() * localScale : localScale;
}

Vector3 Transform::TransformPoint(const Vector3& point) const {
    // The 1 in w makes the translation apply.
    return Vector3(WorldMatrix() * glm::vec4(point, 1.0f));
}

Vector3 Transform::InverseTransformPoint(const Vector3& point) const {
    return Vector3(worldToLocalMatrix() * glm::vec4(point, 1.0f));
}

// Uses the rotation alone, so neither position nor scale affects the result and the length is
// kept.
Vector3 Transform::TransformDirection(const Vector3& direction) const {
    return rotation() * direction;
}

Vector3 Transform::InverseTransformDirection(const Vector3& direction) const {
    return glm::inverse(rotation()) * direction;
}

void Transform::LookAt(const Vector3& worldPosition, const Vector3& worldUp) {
    Vector3 direction = worldPosition - position();
    // Compares the squared distance: a target nearer than about 1e-6 gives no usable direction,
    // and the rotation stays as it is.
    if (glm::dot(direction, direction) < 1e-12f) return;
    SetRotation(LookRotation(direction, worldUp));
}

void Transform::Rotate(const Vector3& eulerDegrees) {
    // Multiplying on the right turns the object about its own axes, not those of its parent.
    localRotation = glm::normalize(localRotation * FromEuler(eulerDegrees));
}

// The delta is in world axes, whatever the object's rotation.
void Transform::Translate(const Vector3& delta) { SetPosition(position() + delta); }

void Destroy(Object* object) { Scene::Active().Destroy(object); }
void DestroyImmediate(Object* object) { Scene::Active().DestroyImmediate(object); }

}  // namespace engine
