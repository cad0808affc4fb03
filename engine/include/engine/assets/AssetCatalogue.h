#pragma once
// The asset catalogue: keys (addresses) and where each asset lives, as the map builder writes it.
//
//   {"version": 1,
//    "locations": [{"key": "map/chunk_0_0",
//                   "internalId": "<placeholder base>/map/chunk_0_0.glb",
//                   "hash": "<SHA-256 of the file, 64 lower-case hex digits>",
//                   "size": <bytes>}]}
//
// ParseCatalogue checks the structure and every field, bytes in, records out; it knows nothing of
// servers. Which locations may be fetched is the loader's decision (AddressableAssets.h).
#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {

class CatalogueError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ResourceLocation {
    std::string primaryKey;
    std::string internalId;  // where the asset is, before the address transform
    std::string hash;        // SHA-256 of the content, lower-case hex
    std::uint64_t size = 0;  // bytes
};

struct CatalogueData {
    std::vector<ResourceLocation> locations;
};

struct CatalogueLimits {
    static constexpr std::size_t kMaxBytes = 4u * 1024u * 1024u;
    static constexpr std::size_t kMaxLocations = 20000;
    static constexpr std::size_t kMaxKeyLength = 256;
    static constexpr std::size_t kMaxIdLength = 2048;
    static constexpr std::uint64_t kMaxAssetBytes = 64u * 1024u * 1024u;
};

// Throws CatalogueError with the reason. A key listed twice is an error.
CatalogueData ParseCatalogue(std::span<const std::uint8_t> bytes);
std::string WriteCatalogue(const CatalogueData& catalogue);

// Keys to locations, as one catalogue gave them.
class ResourceLocator {
  public:
    explicit ResourceLocator(std::string id) : id_(std::move(id)) {}
    const std::string& id() const { return id_; }
    void Add(ResourceLocation location);
    std::vector<std::string> Keys() const;
    const ResourceLocation* Locate(const std::string& key) const;

  private:
    std::string id_;
    std::map<std::string, ResourceLocation> locations_;
};

}  // namespace engine
