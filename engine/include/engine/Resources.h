#pragma once
// Resources by name: what scene data and code load by name or path ("TouchEffect", "HeadLight",
// icons, materials, animator controllers). Scene data registers them; code loads them by type.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <utility>

namespace engine {

class Resources {
  public:
    template <typename T>
    static void Register(const std::string& path, std::shared_ptr<T> asset) {
        std::lock_guard lock(mutex());
        assets()[{path, std::type_index(typeid(T))}] = std::move(asset);
    }
    // The asset of that path and type, or nullptr.
    template <typename T>
    static std::shared_ptr<T> Load(const std::string& path) {
        std::lock_guard lock(mutex());
        auto it = assets().find({path, std::type_index(typeid(T))});
        if (it == assets().end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }
    template <typename T>
    static void Unregister(const std::string& path) {
        std::lock_guard lock(mutex());
        assets().erase({path, std::type_index(typeid(T))});
    }
    static void Clear() {
        std::lock_guard lock(mutex());
        assets().clear();
    }

  private:
    using Key = std::pair<std::string, std::type_index>;
    static std::map<Key, std::shared_ptr<void>>& assets() {
        static auto* map = new std::map<Key, std::shared_ptr<void>>();
        return *map;
    }
    static std::mutex& mutex() {
        static auto* m = new std::mutex();
        return *m;
    }
};

}  // namespace engine
