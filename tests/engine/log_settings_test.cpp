#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/DeviceServices.h"
#include "engine/Settings.h"

using namespace engine;

TEST(SettingsTest, FileThenEnvironmentAndNoBuiltInSecret) {
    auto dir = std::filesystem::temp_directory_path() /
               ("hollowfen-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / "settings.json";
    std::ofstream(file) << R"({"ca_bundle": "/tmp/ca.pem", "voice_domain": "from-file"})";

    EXPECT_EQ(Settings().AvatarContainerKey(), "");
    EXPECT_EQ(Settings().HubVersionHeader(), "x-streaminghub-version");

    ::setenv("HOLLOWFEN_SETTINGS", file.c_str(), 1);
    ::setenv("HOLLOWFEN_VOICE_DOMAIN", "from-env", 1);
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
    DeviceServices::Current().RemoveDeepLinkListener(id);
    DeviceServices::Current().SetScreenNeverSleep(true);
    EXPECT_EQ(fake->screenSleepCalls, std::vector<bool>{true});
    DeviceServices::Set(nullptr);
}
