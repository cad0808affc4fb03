#pragma once
// The asset system: a catalogue fetched from the server, assets loaded by address and
// instantiated into the scene, and a content-keyed cache on disk.
//
// - Every location the system resolves (the catalogue's own and each asset's) passes through
//   InternalIdTransformFunc first, when one is installed.
// - The catalogue lives at "<placeholder base>/map/catalog.json"; the placeholder base is the
//   setting kPlaceholderSetting (default kDefaultPlaceholderBase) and must match the map build.
// - The catalogue comes from a peer, so an asset location is accepted only when, after the
//   transform, it is an https address under the transformed placeholder base (the chosen server)
//   with a plain path (letters, digits, "-._~/", no "..", no empty segment). Others are dropped
//   with a warning. The catalogue itself must be https too.
// - Cached files are named by the system, never by catalogue text: the name is a SHA-256 of the
//   expected content hash. A cached file is used only when the SHA-256 of its bytes equals the
//   catalogue's hash; otherwise it is fetched again. A download whose hash differs from the
//   catalogue's is refused and not cached.
// - Hashing, file access and parsing run on the system's worker thread; instantiation, on the
//   main thread. Initialising again fetches the catalogue again (under the transform as it is
//   then) and replaces the locators; loads under way finish with what they had.
// - One system at a time is current (the last one made, kept in the engine context), like the
//   frame loop.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Task.h"
#include "engine/assets/AssetCatalogue.h"
#include "engine/assets/SceneAsset.h"

namespace engine {

class AddressableAssets {
  public:
    static constexpr const char* kPlaceholderSetting = "map_placeholder_base";
    static constexpr const char* kDefaultPlaceholderBase = "https://hollowfen-map.invalid";
    static constexpr const char* kCataloguePath = "/map/catalog.json";

    // Cached files go into `cacheDir` (made when needed).
    explicit AddressableAssets(std::filesystem::path cacheDir);
    ~AddressableAssets();
    AddressableAssets(const AddressableAssets&) = delete;
    AddressableAssets& operator=(const AddressableAssets&) = delete;

    static AddressableAssets* Current();

    std::function<std::string(const ResourceLocation&)> InternalIdTransformFunc;

    const std::string& placeholderBase() const { return placeholder_; }
    // The location after the transform.
    std::string TransformInternalId(const ResourceLocation& location) const;

    // Fetches and reads the catalogue. Throws (faults) when it cannot be fetched or read.
    Task<void> InitializeAsync();
    bool initialized() const { return !locators_.empty(); }
    const std::vector<std::shared_ptr<const ResourceLocator>>& ResourceLocators() const {
        return locators_;
    }

    // Loads the asset at `address` (from the cache or the server) and builds it into the scene.
    Task<GameObject*> InstantiateAsync(std::string address, Vector3 position, Quaternion rotation,
                                       Transform* parent = nullptr);
    // Destroys an instance this system made; false for anything else.
    bool ReleaseInstance(GameObject* instance);

    SceneAssetComponentTypes& componentTypes() { return types_; }
    std::size_t downloads() const { return downloads_; }  // asset files fetched from the server
    std::size_t cacheHits() const { return cacheHits_; }  // asset files taken from the cache
    std::size_t instanceCount() const;
    // Loads under way (InstantiateAsync calls not yet ended): an app that ends lets them finish.
    std::size_t loading() const { return *loading_; }

  private:
    template <typename T>
    Task<T> OnWorker(std::function<T()> job);
    void WorkerLoop();
    std::string AllowedBase() const;
    std::filesystem::path CachePath(const std::string& hash) const;

    std::filesystem::path cacheDir_;
    std::string placeholder_;
    std::vector<std::shared_ptr<const ResourceLocator>> locators_;
    SceneAssetComponentTypes types_;
    std::vector<Ref<GameObject>> instances_;
    std::size_t downloads_ = 0;
    std::size_t cacheHits_ = 0;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread worker_;
    AddressableAssets* previous_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // read by loads that outlive this
    std::shared_ptr<std::atomic<std::size_t>> loading_ =
        std::make_shared<std::atomic<std::size_t>>(0);
};

// SHA-256 of bytes as lower-case hex.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace engine
