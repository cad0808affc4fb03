// The cache directory itself; the names in it are in AvatarCache.cpp, which needs nothing of the
// session (the readers and their fuzz targets use it alone).
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>

#include "avatar_files/AvatarCache.h"
#include "engine/DeviceServices.h"
#include "session/TarnAvatarsManager.h"

namespace TarnSystem {

namespace {

namespace fs = std::filesystem;

// A file is written under its temporary name and renamed within moments; one older than this
// was left by a crash. The age keeps the files of another client that shares the directory and
// is writing right now.
constexpr auto kLeftoverAge = std::chrono::minutes(10);

// Once per directory and process: the first time the cache is opened.
void RemoveLeftovers(const fs::path& dir) {
    static std::mutex mutex;
    static std::set<fs::path> done;
    {
        std::lock_guard lock(mutex);
        if (!done.insert(dir).second) return;
    }
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        if (!AvatarCache::IsTemporaryFileName(it->path().filename().string()) ||
            !it->is_regular_file(entryError))
            continue;
        auto written = fs::last_write_time(it->path(), entryError);
        if (!entryError && now - written > kLeftoverAge) fs::remove(it->path(), entryError);
    }
}

}  // namespace

std::string TarnAvatarsManager::GetCachePath() {
    fs::path path =
        engine::DeviceServices::Current().PrivateDataDir() / AvatarCache::kDirectoryName;
    fs::create_directories(path);
    RemoveLeftovers(path);
    return path.string();
}

}  // namespace TarnSystem
