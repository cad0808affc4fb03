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
        Store& store = Current();
        std::lock_guard lock(store.mutex);
        store.assets[{path, std::type_index(typeid(T))}] = std::move(asset);
    }
    // The asset of that path and type, or nullptr.
    template <typename T>
    static std::shared_ptr<T> Load(const std::string& path) {
        Store& store = Current();
        std::lock_guard lock(store.mutex);
        auto it = store.assets.find({path, std::type_index(typeid(T))});
        if (it == store.assets.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }
    template <typename T>
    static void Unregister(const std::string& path) {
        Store& store = Current();
        std::lock_guard lock(store.mutex);
        store.assets.erase({path, std::type_index(typeid(T))});
    }
    static void Clear() {
        Store& store = Current();
        std::lock_guard lock(store.mutex);
        store.assets.clear();
    }

  private:
    using Key = std::pair<std::string, std::type_index>;
    // Kept by the engine context: a reset forgets every registered asset.
    struct Store {
        std::mutex mutex;
        std::map<Key, std::shared_ptr<void>> assets;
    };
    static Store& Current();
};

}  // namespace engine
