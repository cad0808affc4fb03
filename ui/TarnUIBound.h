#pragma once
// An element an overlay bound by name when it was enabled, checked where it is used: a template
// without it fails there, naming the element and the overlay.
#include <memory>
#include <stdexcept>
#include <string>

namespace TarnSystem {

template <typename T>
T& Bound(const std::shared_ptr<T>& element, const char* name, const char* overlay) {
    if (!element) throw std::runtime_error(std::string(overlay) + ": no element \"" + name + "\"");
    return *element;
}

}  // namespace TarnSystem
