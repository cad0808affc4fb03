// The avatar cache's place and its names.
#include <gtest/gtest.h>

#include <filesystem>

#include "avatar_files/AvatarCache.h"
#include "avatar_test_env.h"
#include "session/TarnAvatarsManager.h"

namespace {

namespace fs = std::filesystem;
using namespace TarnSystem;

TEST(AvatarCacheTest, CachePathIsMadeOnEveryCall) {
    hollowfen::test::AvatarTestEnv env;
    // Not even the data directory exists yet, so the call has to make every missing level of the
    // path and not just the last one.
    ASSERT_FALSE(fs::exists(env.dataDir()));
    std::string path = TarnAvatarsManager::getInstance()->GetCachePath();
    EXPECT_EQ(fs::path(path), env.cache());
    EXPECT_TRUE(fs::is_directory(path));
    // Nothing is remembered: removed in between, it comes back.
    fs::remove_all(env.dataDir());
    EXPECT_EQ(TarnAvatarsManager::getInstance()->GetCachePath(), path);
    EXPECT_TRUE(fs::is_directory(path));
    // The directory is already there this time; finding it must not count as an error.
    EXPECT_EQ(TarnAvatarsManager::getInstance()->GetCachePath(), path);
}

TEST(AvatarCacheTest, NamesOfAnIdentifiersFiles) {
    struct Case {
        const char* identifier;
        const char* model;
    };
    // The prefix MyAvatar_ with its underscore selects .dat and everything else gets .vrm, which
    // is why a bare MyAvatar is in the second group. The extension is appended even when the
    // identifier contains a dot: Avatar_a.v2 keeps its .v2.
    const Case cases[] = {
        {"MyAvatar_abc", "MyAvatar_abc.dat"}, {"Avatar_01", "Avatar_01.vrm"},
        {"myavatar_abc", "myavatar_abc.vrm"},  // the prefix is case-sensitive
        {"MyAvatar", "MyAvatar.vrm"},         {"Avatar_a.v2", "Avatar_a.v2.vrm"},
    };
    for (const Case& c : cases) EXPECT_EQ(AvatarCache::ModelFileName(c.identifier), c.model);

    // Only the last extension goes.
    EXPECT_EQ(AvatarCache::WithoutLastExtension("Avatar_a.v2.vrm"), "Avatar_a.v2");
    // The .png replaces the last extension if there is one and is simply appended if there is
    // none, as for Avatar_plain.
    EXPECT_EQ(AvatarCache::ThumbnailFileName("Avatar_a.v2.vrm"), "Avatar_a.v2.png");
    EXPECT_EQ(AvatarCache::ThumbnailFileName("MyAvatar_abc.dat"), "MyAvatar_abc.png");
    EXPECT_EQ(AvatarCache::ThumbnailFileName("Avatar_plain"), "Avatar_plain.png");
}

TEST(AvatarCacheTest, OnlyPlainFileNamesNameCacheFiles) {
    // Dots are refused only when the whole name is "." or "..", so ..a and a..b pass, as do names
    // outside ASCII.
    for (const char* ok : {"Avatar_01.vrm", "MyAvatar_x.dat", "a", "..a", "a..b", "名前.vrm"})
        EXPECT_TRUE(AvatarCache::IsPlainFileName(ok)) << ok;
    // These are std::string so that the zero byte inside the last name survives: 6 + 1 + 4 = 11
    // bytes. Read as a C string it would end at Avatar and look like a good name.
    const std::string bad[] = {"",          ".",
                               "..",        "/",
                               "a/b.vrm",   "/etc/passwd",
                               "..\\x.vrm", "a\\b",
                               "Avatar_/",  std::string("Avatar\0.vrm", 11)};
    for (const std::string& name : bad) EXPECT_FALSE(AvatarCache::IsPlainFileName(name)) << name;
}

}  // namespace
