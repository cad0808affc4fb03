/*
 * Gives each Object a unique id and a shared link whose target becomes null on destruction.
 */
#include "engine/Object.h"

#include <atomic>

namespace engine {
namespace {
std::atomic<std::uint64_t> nextInstanceId{1};
}

Object::Object()
    : id_(nextInstanceId++),
      link_(std::make_shared<detail::ObjectLink>(detail::ObjectLink{this})) {}

Object::~Object() { link_->target = nullptr; }

}  // namespace engine
