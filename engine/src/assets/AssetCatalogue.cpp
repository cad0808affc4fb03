/*
 * Turns catalogue JSON into location records and back, and holds the table that finds a record by
 * its key. ParseCatalogue throws at the first bad record, so a caller gets the full list or none.
 * The accepted records are then moved one by one into a ResourceLocator.
 */
#include "engine/assets/AssetCatalogue.h"

#include <nlohmann/json.hpp>
#include <set>

namespace engine {
namespace {

using json = nlohmann::json;

[[noreturn]] void Fail(const std::string& why) { throw CatalogueError("catalogue: " + why); }

// Capital letters are refused because hashes are later compared as text with the lower-case output
// of Sha256Hex.
bool IsHash(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The reference leads into record, so it must be copied before the document goes.
const std::string& Text(const json& record, const char* field, std::size_t maxLength) {
    auto it = record.find(field);
    if (it == record.end() || !it->is_string()) Fail(std::string("a location has no ") + field);
    const auto& s = it->get_ref<const std::string&>();
    if (s.empty() || s.size() > maxLength)
        Fail(std::string("a location's ") + field + " is empty or too long");
    return s;
}

}  // namespace

CatalogueData ParseCatalogue(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > CatalogueLimits::kMaxBytes) Fail("too large");
    // With exceptions switched off, a syntax error gives a discarded value, which the next test
    // catches.
    json doc = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) Fail("not a JSON object");
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_number_integer() || version->get<std::int64_t>() != 1)
        Fail("unknown version");
    auto list = doc.find("locations");
    if (list == doc.end() || !list->is_array()) Fail("no locations");
    if (list->size() > CatalogueLimits::kMaxLocations) Fail("too many locations");
    CatalogueData out;
    std::set<std::string> keys;
    for (const json& record : *list) {
        if (!record.is_object()) Fail("a location is not an object");
        ResourceLocation location;
        location.primaryKey = Text(record, "key", CatalogueLimits::kMaxKeyLength);
        location.internalId = Text(record, "internalId", CatalogueLimits::kMaxIdLength);
        location.hash = Text(record, "hash", 64);
        if (!IsHash(location.hash)) Fail("a location's hash is not a SHA-256");
        auto size = record.find("size");
        // The type is tested before get is used; a negative or fractional number is not unsigned
        // and fails here.
        if (size == record.end() || !size->is_number_unsigned() ||
            size->get<std::uint64_t>() == 0 ||
            size->get<std::uint64_t>() > CatalogueLimits::kMaxAssetBytes)
            Fail("a location's size is out of range");
        location.size = size->get<std::uint64_t>();
        if (!keys.insert(location.primaryKey).second) Fail("a key is listed twice");
        out.locations.push_back(std::move(location));
    }
    return out;
}

// Writes the fields that ParseCatalogue reads, without applying its limits.
std::string WriteCatalogue(const CatalogueData& catalogue) {
    json list = json::array();
    for (const auto& l : catalogue.locations)
        list.push_back({{"key", l.primaryKey},
                        {"internalId", l.internalId},
                        {"hash", l.hash},
                        {"size", l.size}});
    return json{{"version", 1}, {"locations", list}}.dump(1);
}

void ResourceLocator::Add(ResourceLocation location) {
    // Copied first, because the move below empties location. An equal key replaces the earlier
    // record.
    std::string key = location.primaryKey;
    locations_[key] = std::move(location);
}

std::vector<std::string> ResourceLocator::Keys() const {
    std::vector<std::string> keys;
    keys.reserve(locations_.size());
    for (const auto& [key, _] : locations_) keys.push_back(key);
    return keys;
}

// The pointer leads into the table, so it must not be kept longer than the locator.
const ResourceLocation* ResourceLocator::Locate(const std::string& key) const {
    auto it = locations_.find(key);
    return it == locations_.end() ? nullptr : &it->second;
}

}  // namespace engine
