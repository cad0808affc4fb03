#pragma once
// Names in the avatar cache. An avatar identifier is its server file name without the last
// extension; an own avatar ("MyAvatar_" ...) is an encrypted ".dat" container, every other one a
// ".vrm" model, and each has a ".png" thumbnail beside it.
#include <cstdint>
#include <string>
#include <string_view>

namespace TarnSystem::AvatarCache {

inline constexpr const char* kDirectoryName = "CacheAvatars";
inline constexpr const char* kOwnAvatarPrefix = "MyAvatar_";

// Names that come from the web server or from other players name a cache file only when they are
// a plain file name: not empty, neither "." nor "..", and without "/", backslash or NUL.
bool IsPlainFileName(std::string_view name);

// "MyAvatar_x" -> "MyAvatar_x.dat", anything else -> its name + ".vrm".
std::string ModelFileName(const std::string& identifier);
// Only the last extension goes: "Avatar_a.v2.vrm" -> "Avatar_a.v2".
std::string WithoutLastExtension(const std::string& fileName);
// The server file name's thumbnail: without its last extension, then ".png".
std::string ThumbnailFileName(const std::string& serverFileName);

// Files are written under a hidden name beside their place ("." + name + "." + number +
// ".part") and renamed into it; one that a crash left behind is removed when the cache is next
// opened by a process (see GetCachePath).
std::string TemporaryFileName(const std::string& fileName, std::uint64_t number);
bool IsTemporaryFileName(std::string_view name);

}  // namespace TarnSystem::AvatarCache
