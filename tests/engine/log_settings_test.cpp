/*
 * Checks how log text is escaped, how settings from a file and the environment are layered, and
 * how device services are replaced by a fake. The settings and device tests work on process-wide
 * state (environment variables, a temporary directory, the installed DeviceServices object) and
 * undo it as they go, so the order of their statements matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/DeviceServices.h"
#include "engine/Log.h"
#include "engine/Settings.h"

using namespace engine;

TEST(LogTest, EscapedShowsControlCharactersAndBrokenUtf8) {
    struct Case {
        std::string text, logged;
    };
    // The nul case passes its length, 7, because a plain literal would stop at the zero byte. A
    // bad byte is escaped alone: in C3 28 the lead byte lacks its continuation, so only C3 is
    // escaped and the parenthesis stays.
    const Case cases[] = {
        {"Avatar_Bob.vrm", "Avatar_Bob.vrm"},
        {"名前 テスト", "名前 テスト"},
        {"a\nb\r\tc", "a\\nb\\r\\tc"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1b[31mred\x7f", "\\x1B[31mred\\x7F"},
        {"c1 \xc2\x9b"
         "2J \xc2\xa0",
         "c1 \\u009B2J \xc2\xa0"},  // CSI escaped, NBSP kept
        {"bad \xff \xc3\x28 \xc0\xaf \xed\xa0\x80", "bad \\xFF \\xC3( \\xC0\\xAF \\xED\\xA0\\x80"},
        {"cut \xe3\x81", "cut \\xE3\\x81"},
        {"\\ stays", "\\ stays"},
    };
    for (const Case& c : cases) EXPECT_EQ(engine::Log::Escaped(c.text), c.logged) << c.logged;
}

TEST(SettingsTest, FileThenEnvironmentAndNoBuiltInSecret) {
    auto dir = std::filesystem::temp_directory_path() /
               ("hollowfen-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / "settings.json";
    // The unnamed stream closes at the end of the statement, so the text is on disk before Load
    // reads it.
    std::ofstream(file) << R"({"ca_bundle": "/tmp/ca.pem", "voice_domain": "from-file"})";

    EXPECT_EQ(Settings().AvatarContainerKey(), "");
    EXPECT_EQ(Settings().HubVersionHeader(), "x-streaminghub-version");

    ::setenv("HOLLOWFEN_SETTINGS", file.c_str(), 1);
    ::setenv("HOLLOWFEN_VOICE_DOMAIN", "from-env", 1);
    // voice_domain is set in both places and the environment wins; ca_bundle comes from the file
    // alone, and the server URL from neither.
    Settings s = Settings::Load();
    ::unsetenv("HOLLOWFEN_SETTINGS");
    ::unsetenv("HOLLOWFEN_VOICE_DOMAIN");
    EXPECT_EQ(s.CaBundle(), "/tmp/ca.pem");
    EXPECT_EQ(s.VoiceDomain(), "from-env");
    EXPECT_EQ(s.LocalServerUrl(), "https://localhost:7114");

    std::ofstream(file) << "[1, 2";
    EXPECT_THROW(Settings::LoadFile(file), std::runtime_error);
    std::filesystem::remove_all(dir);
}

TEST(DeviceServicesTest, PrivateDirectoryFromEnvironmentAndDeepLinks) {
    ::setenv("HOLLOWFEN_DATA_DIR", "/tmp/hollowfen-test-data", 1);
    EXPECT_EQ(DefaultPrivateDataDir(), std::filesystem::path("/tmp/hollowfen-test-data"));
    ::unsetenv("HOLLOWFEN_DATA_DIR");

    auto fake = std::make_shared<FakeDeviceServices>("/tmp/x");
    DeviceServices::Set(fake);
    std::string received;
    int id = DeviceServices::Current().AddDeepLinkListener(
        [&](const std::string& url) { received = url; });
    fake->RaiseDeepLink("hollowfen://auth/callback?token=abc");
    EXPECT_EQ(received, "hollowfen://auth/callback?token=abc");
    // The listener holds a reference to the local string, so it is removed before that string goes
    // away.
    DeviceServices::Current().RemoveDeepLinkListener(id);
    DeviceServices::Current().SetScreenNeverSleep(true);
    EXPECT_EQ(fake->screenSleepCalls, std::vector<bool>{true});
    DeviceServices::Set(nullptr);
}
