#include "avatar_files/VrmMetaReader.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "avatar_files/AvatarCache.h"
#include "avatar_files/GlbSource.h"
#include "engine/Log.h"

namespace TarnSystem {

namespace {

using json = nlohmann::json;
using detail::GlbSource;

const char* const kFailure = "高速パースに失敗しました: ";

// A member that must be an object when it is there; null counts as absent.
const json* ObjectMember(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return nullptr;
    if (!it->is_object())
        throw std::runtime_error(std::string("\"") + name + "\" is not an object");
    return &*it;
}

VrmMetaReader::VrmJson ReadRecords(const std::string& text) {
    json root = json::parse(text);
    if (!root.is_object()) throw std::runtime_error("The JSON chunk is not an object");
    VrmMetaReader::VrmJson out;
    if (const json* extensions = ObjectMember(root, "extensions")) {
        out.extensions.emplace();
        if (const json* vrm = ObjectMember(*extensions, "VRMC_vrm")) {
            out.extensions->VRMC_vrm.emplace();
            if (const json* meta = ObjectMember(*vrm, "meta")) {
                out.extensions->VRMC_vrm->meta.emplace();
                auto name = meta->find("name");
                if (name != meta->end() && !name->is_null()) {
                    if (!name->is_string()) throw std::runtime_error("\"name\" is not a text");
                    out.extensions->VRMC_vrm->meta->name = name->get<std::string>();
                }
            }
        }
    }
    return out;
}

std::optional<std::string> NameOf(const VrmMetaReader::VrmJson& records) {
    if (records.extensions && records.extensions->VRMC_vrm && records.extensions->VRMC_vrm->meta)
        return records.extensions->VRMC_vrm->meta->name;
    return std::nullopt;
}

// Header and JSON chunk: nullopt when the source is not a GLB with a JSON chunk first.
std::optional<std::optional<std::string>> ReadName(GlbSource& source) {
    if (source.ReadU32(0) != detail::kGlbMagic) return std::nullopt;
    source.ReadU32(4);  // version
    source.ReadU32(8);  // total length
    std::uint32_t length = source.ReadU32(12);
    if (source.ReadU32(16) != detail::kJsonChunk) return std::nullopt;
    std::optional<std::string> name = NameOf(ReadRecords(source.ReadJsonChunk(length)));
    engine::Log::Info("CharName:[" + engine::Log::Escaped(name.value_or("")) + "]");
    return name;
}

}  // namespace

std::string VrmMetaReader::GetVrmName(const std::filesystem::path& vrmFilePath) {
    std::error_code ec;
    if (!std::filesystem::exists(vrmFilePath, ec)) return "";
    std::string fallback = AvatarCache::WithoutLastExtension(vrmFilePath.filename().string());
    try {
        detail::FileSource source(vrmFilePath);
        auto name = ReadName(source);
        if (!name || !*name) return fallback;
        return **name;
    } catch (const std::exception& e) {
        engine::Log::Error(kFailure + detail::ValidUtf8(e.what()));
        return fallback;
    }
}

std::string VrmMetaReader::GetVrmName(std::span<const std::uint8_t> vrmData) {
    if (vrmData.empty()) return "";
    try {
        detail::BytesSource source(vrmData);
        auto name = ReadName(source);
        if (!name || !*name) return "";
        return **name;
    } catch (const std::exception& e) {
        engine::Log::Error(kFailure + detail::ValidUtf8(e.what()));
        return "";
    }
}

}  // namespace TarnSystem
