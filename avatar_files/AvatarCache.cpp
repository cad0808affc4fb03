#include "avatar_files/AvatarCache.h"

#include <filesystem>

#include "engine/DeviceServices.h"
#include "session/TarnAvatarsManager.h"

namespace TarnSystem {

namespace AvatarCache {

bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string ModelFileName(const std::string& identifier) {
    return identifier + (identifier.starts_with(kOwnAvatarPrefix) ? ".dat" : ".vrm");
}

std::string WithoutLastExtension(const std::string& fileName) {
    auto dot = fileName.rfind('.');
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

std::string ThumbnailFileName(const std::string& serverFileName) {
    return WithoutLastExtension(serverFileName) + ".png";
}

}  // namespace AvatarCache

std::string TarnAvatarsManager::GetCachePath() {
    std::filesystem::path path =
        engine::DeviceServices::Current().PrivateDataDir() / AvatarCache::kDirectoryName;
    std::filesystem::create_directories(path);
    return path.string();
}

}  // namespace TarnSystem
