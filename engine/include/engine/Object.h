#pragma once
// Base of scene objects and components, and the handle that reads null once its object is gone.
#include <cstdint>
#include <memory>
#include <string>

namespace engine {

class Object;

namespace detail {
struct ObjectLink {
    Object* target;
};
}  // namespace detail

class Object {
  public:
    Object();
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    std::uint64_t GetInstanceID() const { return id_; }
    const std::shared_ptr<detail::ObjectLink>& Link() const { return link_; }

  private:
    friend class Scene;
    void Invalidate() { link_->target = nullptr; }
    std::uint64_t id_;
    std::shared_ptr<detail::ObjectLink> link_;
};

// A reference kept across frames: reads as null once the object has been destroyed.
template <typename T>
class Ref {
  public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* object) {  // NOLINT: handles are made from pointers everywhere
        if (object) {
            link_ = object->Link();
            cached_ = object;
        }
    }
    template <typename U>
    requires std::is_convertible_v<U*, T*> Ref(const Ref<U>& other)
        : Ref(static_cast<T*>(other.get())) {}

    T* get() const { return link_ && link_->target ? cached_ : nullptr; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(const Ref& other) const { return get() == other.get(); }
    bool operator==(std::nullptr_t) const { return get() == nullptr; }
    bool operator==(const T* other) const { return get() == other; }
    void reset() {
        link_.reset();
        cached_ = nullptr;
    }

  private:
    std::shared_ptr<detail::ObjectLink> link_;
    T* cached_ = nullptr;
};

}  // namespace engine
