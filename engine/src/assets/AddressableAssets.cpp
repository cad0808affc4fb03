/*
 * Loads scene assets named by a downloaded catalogue, keeps their bytes in a disk cache checked by
 * hash, and places instances in the scene. InitializeAsync fetches and parses the catalogue and
 * builds the locators; InstantiateAsync looks addresses up in them, so it finds nothing until an
 * initialization has succeeded. Hashing, cache access and parsing run as jobs on one worker
 * thread. Both coroutines hold a copy of the shared alive_ flag and test it after an await before
 * they use a member again, because the system may have been destroyed meanwhile.
 */
#include "engine/assets/AddressableAssets.h"

#include <openssl/evp.h>

#include <fstream>
#include <system_error>

#include "engine/EngineContext.h"
#include "engine/Http.h"
#include "engine/Log.h"
#include "engine/Settings.h"

namespace engine {
namespace {

// The current system, one per engine context.
struct AddressableAssetsState {
    // Not owned: the constructor stores its object here and the destructor puts the previous one
    // back.
    AddressableAssets* current = nullptr;
};
// Answers a reference, so that the constructor and destructor can assign the slot as well as read
// it.
AddressableAssets*& CurrentSlot() {
    return EngineContext::Current().State<AddressableAssetsState>().current;
}

// Answers an empty vector for a file that is missing, longer than limit or cut short while being
// read. InstantiateAsync takes all of these as a cache miss.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path, std::uint64_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    // tellg answers -1 on failure; raising that to 0 before the cast keeps it from becoming a huge
    // unsigned size.
    const auto size = static_cast<std::uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    if (size > limit) return {};
    in.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (!in) return {};
    return bytes;
}

// Written beside its final name and moved into place, so a crash leaves no half file under it.
void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // Errors are collected in ec instead of thrown. If the directory cannot be made, the stream
    // below fails to open and its test ends the write.
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const auto temp = path.string() + ".part";
    {
        // The enclosing block closes the file before it is renamed.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::filesystem::remove(temp, ec);
            return;  // a cache that cannot be written only costs a download next time
        }
    }
    std::filesystem::rename(temp, path, ec);
    // After a failed rename the temporary file is removed, so it does not pile up in the cache
    // directory.
    if (ec) std::filesystem::remove(temp, ec);
}

// Accepts a relative path whose segments between slashes are not empty, "." or "..", and hold only
// letters, digits and the four marks below. "maps/a.asset" passes; "/a", "a//b", "a/../b" and
// anything with a percent sign, question mark or backslash fail.
bool PlainPath(const std::string& path) {
    if (path.empty()) return false;
    std::size_t start = 0;
    // The <= gives a trailing slash one more round: for "a/" start becomes 2, equal to the size,
    // and the empty last segment is refused.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        for (char c : segment)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
                  c == '~'))
                return false;
        start = end + 1;
    }
    return true;
}

// A view and not a copy, so the string must outlive the span and stay unchanged.
std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A GET, asked once more when no reply came at all: a kept-alive connection that the server
// closed just as it was reused fails that way, and the map's loads are idempotent.
Task<HttpResponse> Fetch(HttpRequest request) {
    // Copied before the request is moved into the first call, so that the retry has all of it.
    HttpRequest again = request;
    Task<HttpResponse> first = Http::Send(std::move(request));
    HttpResponse response = co_await first;
    if (response.outcome != HttpOutcome::ConnectionError) co_return response;
    Task<HttpResponse> second = Http::Send(std::move(again));
    HttpResponse retried = co_await second;
    co_return retried;
}

}  // namespace

// Writes two lower-case digits per byte, high half first, so 0x3f gives "3f". The 64 characters
// have the form that the catalogue demands of its hashes, which lets the two be compared as
// strings.
std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Reads the slot into previous_ before overwriting it, so that systems can nest and the destructor
// can restore the outer one.
AddressableAssets::AddressableAssets(std::filesystem::path cacheDir)
    : cacheDir_(std::move(cacheDir)),
      placeholder_(Settings::Current().GetString(kPlaceholderSetting, kDefaultPlaceholderBase)),
      previous_(CurrentSlot()) {
    while (!placeholder_.empty() && placeholder_.back() == '/') placeholder_.pop_back();
    CurrentSlot() = this;
    // Started in the body, when the mutex, queue and flags that the loop uses have all been
    // constructed.
    worker_ = std::thread([this] { WorkerLoop(); });
}

// Marks the object as gone for suspended coroutines, then stops and joins the worker; a job
// already running is finished first. The slot is restored only if it still holds this system, so a
// newer one is not displaced.
AddressableAssets::~AddressableAssets() {
    *alive_ = false;
    {
        // Set under the mutex, so that the worker cannot miss the change between testing its
        // condition and going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
    if (CurrentSlot() == this) CurrentSlot() = previous_;
}

AddressableAssets* AddressableAssets::Current() { return CurrentSlot(); }

void AddressableAssets::WorkerLoop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            // Stopping goes before the queue: jobs still waiting are not run.
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs without the lock, so that new jobs can be queued meanwhile. OnWorker's wrapper
        // catches what a job throws; an exception leaving this thread would end the process.
        job();
    }
}

// Queues the job and suspends the caller until the worker has reported through done. The wrapper
// holds its own copy of done and passes on either the result or the exception.
template <typename T>
Task<T> AddressableAssets::OnWorker(std::function<T()> job) {
    CompletionSource<T> done;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back([job = std::move(job), done]() mutable {
            try {
                done.SetResult(job());
            } catch (...) {
                done.SetException(std::current_exception());
            }
        });
    }
    wake_.notify_one();
    T result = co_await done;
    co_return result;
}

std::string AddressableAssets::TransformInternalId(const ResourceLocation& location) const {
    return InternalIdTransformFunc ? InternalIdTransformFunc(location) : location.internalId;
}

// The base goes through the same transform as the locations, so that InitializeAsync compares
// addresses of the same form. Trailing slashes are cut because that comparison looks for the slash
// just after the base.
std::string AddressableAssets::AllowedBase() const {
    ResourceLocation base;
    base.internalId = placeholder_;
    std::string out = TransformInternalId(base);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

// The file name is itself a hash, so no catalogue text becomes part of a path. An asset whose
// content hash changes gets a new file, and equal hashes share one.
std::filesystem::path AddressableAssets::CachePath(const std::string& hash) const {
    return cacheDir_ / (Sha256Hex(Bytes("hollowfen-asset:" + hash)) + ".asset");
}

// Throws when the download or the parsing fails. The earlier locators then stay in use, because
// locators_ is assigned only as the last step.
Task<void> AddressableAssets::InitializeAsync() {
    auto alive = alive_;
    ResourceLocation catalogue;
    catalogue.primaryKey = "catalog";
    catalogue.internalId = placeholder_ + kCataloguePath;
    const std::string base = AllowedBase();
    HttpRequest request;
    request.url = TransformInternalId(catalogue);
    // rfind from position 0 can match only at the start, so this tests the prefix. It looks at the
    // transformed address, the one that is requested.
    if (request.url.rfind("https://", 0) != 0)
        throw CatalogueError("catalogue: not an https address");
    request.body = HttpBody::Bytes;
    request.maxBodyBytes = CatalogueLimits::kMaxBytes;
    request.stallSeconds = 30;
    Task<HttpResponse> fetch = Fetch(std::move(request));
    HttpResponse response = co_await fetch;
    if (!*alive) throw std::runtime_error("asset system is gone");
    if (response.outcome != HttpOutcome::Success)
        throw CatalogueError("catalogue: " + std::string(HttpOutcomeName(response.outcome)) + ": " +
                             response.error);
    // Held by a shared pointer because std::function needs a callable that can be copied; copying
    // the job then does not copy the body.
    auto body = std::make_shared<std::string>(std::move(response.body));
    Task<CatalogueData> parse =
        OnWorker<CatalogueData>([body] { return ParseCatalogue(Bytes(*body)); });
    CatalogueData data = co_await parse;
    if (!*alive) throw std::runtime_error("asset system is gone");

    auto locator = std::make_shared<ResourceLocator>(request.url);
    for (auto& location : data.locations) {
        const std::string url = TransformInternalId(location);
        const bool https = base.rfind("https://", 0) == 0;
        // Demanding a slash right after the base keeps out a mere common beginning: for a base
        // ending in "/a", an address going on as "/ab/x" fails and "/a/x" passes. At least one
        // character must follow the slash.
        const bool under = url.size() > base.size() + 1 && url.compare(0, base.size(), base) == 0 &&
                           url[base.size()] == '/';
        if (!https || !under || !PlainPath(url.substr(base.size() + 1))) {
            // A refused location does not fail the catalogue; its key is left out, and
            // InstantiateAsync later finds no asset there.
            Log::Warning("Asset location refused (not an https address under the server): " +
                         location.primaryKey);
            continue;
        }
        locator->Add(std::move(location));
    }
    // Replaces the whole list, so keys missing from a newer catalogue disappear.
    locators_ = {std::move(locator)};
}

// Tries the cache first and the network second, then builds the instance under parent. Throws for
// an unknown address, a failed download, a wrong hash, or a system or parent that went away while
// it waited.
Task<GameObject*> AddressableAssets::InstantiateAsync(std::string address, Vector3 position,
                                                      Quaternion rotation, Transform* parent) {
    auto alive = alive_;
    // Counted while the coroutine lives, whichever way it ends.
    struct Counted {
        // Shares ownership of the counter, so that it can still be lowered after the system itself
        // is destroyed.
        std::shared_ptr<std::atomic<std::size_t>> count;
        explicit Counted(std::shared_ptr<std::atomic<std::size_t>> c) : count(std::move(c)) {
            ++*count;
        }
        ~Counted() { --*count; }
        // A copy would lower the count a second time.
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;
    } counted(loading_);
    // Shows after the awaits whether the parent still exists, which the raw pointer cannot.
    Ref<Transform> parentRef(parent);
    const ResourceLocation* found = nullptr;
    for (const auto& locator : locators_)
        if ((found = locator->Locate(address))) break;
    if (!found) throw std::runtime_error("no asset at address " + address);
    // Copied because the pointer leads into a locator that InitializeAsync may replace during an
    // await.
    const ResourceLocation location = *found;
    const std::filesystem::path cachePath = CachePath(location.hash);

    // From the cache when its bytes still hash to what the catalogue says.
    using AssetTask = Task<std::shared_ptr<const SceneAssetData>>;
    AssetTask fromCache = OnWorker<std::shared_ptr<const SceneAssetData>>(
        [cachePath, location]() -> std::shared_ptr<const SceneAssetData> {
            std::vector<std::uint8_t> bytes = ReadFile(cachePath, location.size);
            // Empty bytes can safely mean a miss, as ParseCatalogue refuses a size of 0. A null
            // result sends the coroutine on to the download.
            if (bytes.empty() || Sha256Hex(bytes) != location.hash) return nullptr;
            return ReadSceneAsset(bytes, location.primaryKey);
        });
    std::shared_ptr<const SceneAssetData> cached = co_await fromCache;
    if (!*alive) throw std::runtime_error("asset system is gone");
    std::shared_ptr<const SceneAssetData> asset = cached;
    if (asset) {
        ++cacheHits_;
    } else {
        HttpRequest request;
        request.url = TransformInternalId(location);
        request.body = HttpBody::Bytes;
        request.maxBodyBytes = static_cast<std::size_t>(location.size);
        request.stallSeconds = 30;
        Task<HttpResponse> fetch = Fetch(std::move(request));
        HttpResponse response = co_await fetch;
        if (!*alive) throw std::runtime_error("asset system is gone");
        if (response.outcome != HttpOutcome::Success)
            throw std::runtime_error(std::string(HttpOutcomeName(response.outcome)) + ": " +
                                     response.error);
        // Counts successful replies, before their hash is checked.
        ++downloads_;
        auto body = std::make_shared<std::string>(std::move(response.body));
        AssetTask parse = OnWorker<std::shared_ptr<const SceneAssetData>>(
            [body, cachePath, location]() -> std::shared_ptr<const SceneAssetData> {
                const auto bytes = Bytes(*body);
                if (Sha256Hex(bytes) != location.hash)
                    throw std::runtime_error(
                        "the downloaded asset does not match its catalogue hash");
                auto data = ReadSceneAsset(bytes, location.primaryKey);
                WriteFileAtomically(cachePath, bytes);  // only what parsed goes into the cache
                return data;
            });
        std::shared_ptr<const SceneAssetData> fetched = co_await parse;
        if (!*alive) throw std::runtime_error("asset system is gone");
        asset = fetched;
    }
    // A null parent in the call is allowed; only one that was given and has since gone is an
    // error.
    if (parent && !parentRef) throw std::runtime_error("the parent of " + address + " is gone");
    GameObject* instance =
        InstantiateSceneAsset(*asset, types_, position, rotation, parentRef.get());
    instances_.emplace_back(instance);
    co_return instance;
}

// Destroys only what this system made and still lists. Null, a foreign object or a second release
// answers false and changes nothing.
bool AddressableAssets::ReleaseInstance(GameObject* instance) {
    if (!instance) return false;
    for (auto it = instances_.begin(); it != instances_.end(); ++it) {
        if (it->get() == instance) {
            instances_.erase(it);
            Destroy(instance);
            return true;
        }
    }
    return false;
}

// Skips entries whose object was destroyed in some other way than through ReleaseInstance; these
// stay in the list as empty references.
std::size_t AddressableAssets::instanceCount() const {
    std::size_t n = 0;
    for (const auto& r : instances_)
        if (r) ++n;
    return n;
}

}  // namespace engine
