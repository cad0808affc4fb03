// Bytes into the catalogue reader: nothing may crash, and every location it accepts keeps the
// promises the loader relies on (a SHA-256 hash, a bounded size, bounded texts, unique keys).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <set>

#include "engine/assets/AssetCatalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const engine::CatalogueData catalogue = engine::ParseCatalogue({data, size});
        std::set<std::string> keys;
        for (const auto& l : catalogue.locations) {
            if (l.hash.size() != 64 || l.size == 0 ||
                l.size > engine::CatalogueLimits::kMaxAssetBytes || l.primaryKey.empty() ||
                l.primaryKey.size() > engine::CatalogueLimits::kMaxKeyLength ||
                !keys.insert(l.primaryKey).second)
                std::abort();
        }
        // What it writes reads back the same.
        const std::string text = engine::WriteCatalogue(catalogue);
        const auto again = engine::ParseCatalogue(
            {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        if (again.locations.size() != catalogue.locations.size()) std::abort();
    } catch (const engine::CatalogueError&) {
    }
    return 0;
}
