/*
 * Builds and checks the names of cached avatar files by string work alone, without touching the
 * disk.
 */
#include "avatar_files/AvatarCache.h"

namespace TarnSystem::AvatarCache {

bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The explicit length keeps the NUL in the set; taken as a plain literal, the text would end
    // before it.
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

std::string TemporaryFileName(const std::string& fileName, std::uint64_t number) {
    return "." + fileName + "." + std::to_string(number) + ".part";
}

bool IsTemporaryFileName(std::string_view name) {
    // "." and ".part" make six characters, so at least one must stand between them.
    return name.size() > 6 && name.starts_with('.') && name.ends_with(".part");
}

}  // namespace TarnSystem::AvatarCache
