// The user settings file and the quality levels.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/DeviceServices.h"
#include "engine/EngineContext.h"
#include "engine/GameObject.h"
#include "engine/Light.h"
#include "engine/Log.h"
#include "engine/Quality.h"
#include "ui/TarnUtilQuarity.h"
#include "ui/TarnUtilSetting.h"

namespace fs = std::filesystem;
using engine::LogLevel;

namespace TarnSystem {

// Puts the settings singleton and the quality statics back as before their first use, so that
// the next getInstance() loads the file again.
class TarnUtilSettingTestAccess {
  public:
    // The pointer must be cleared after the delete, or getInstance() would hand out the destroyed
    // object. References taken from the old instance are dead afterwards, so tests fetch the
    // settings anew through S(). The level and the held pipeline settings are dropped as well, so
    // that neither leaks from one test or table row into the next.
    static void Forget() {
        delete TarnUtilSetting::_instance;
        TarnUtilSetting::_instance = nullptr;
        TarnUtilQuarity::_currentQuarity = TarnUtilQuarity::Quarity::Low;
        TarnUtilQuarity::_pipelineSettings.reset();
    }
};

}  // namespace TarnSystem

namespace {

using TarnSystem::TarnUtilQuarity;
using TarnSystem::TarnUtilSetting;
using TarnSystem::TarnUtilSettingTestAccess;
using Quarity = TarnUtilQuarity::Quarity;

constexpr const char* kSaved = "設定を自動保存しました。";
constexpr const char* kLoaded = "設定をロードしました。";
// Only the beginning of the message; the reason for the failure is appended to it.
constexpr const char* kLoadFailed = "ロードに失敗したため初期化します: ";

// Binary mode keeps the bytes unchanged for exact comparison. A file that cannot be opened reads
// as an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test its own temporary data directory, served by a fake device. The singleton is
// forgotten before and after a test, so the first S() call in a test is what loads the settings,
// from that directory. Files written before that call are therefore seen; later ones need another
// Forget().
class UserSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "hollowfen-settings-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer, and afterwards the string holds the real directory name.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        devices_ = std::make_shared<engine::FakeDeviceServices>(dir_);
        engine::DeviceServices::Set(devices_);
        engine::EngineContext::Current().Reset();
        TarnUtilSettingTestAccess::Forget();
    }
    void TearDown() override {
        TarnUtilSettingTestAccess::Forget();
        engine::EngineContext::Current().Reset();
        engine::DeviceServices::Set(nullptr);
        std::error_code ec;
        // The error_code form does not throw on a file system error, so a failed clean-up does not
        // fail the test.
        fs::remove_all(dir_, ec);
    }

    fs::path file() const { return dir_ / "user_settings.json"; }
    // The temporary stream is closed at the end of the statement, so the text is fully on disk
    // when this returns. Earlier content is replaced.
    void WriteFile(const std::string& text) const { std::ofstream(file()) << text; }
    // The files in the data directory other than the settings file.
    std::vector<fs::path> Others() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path() != file()) out.push_back(entry.path());
        return out;
    }
    // Asks for the instance on every call instead of keeping a reference, which would dangle after
    // Forget().
    static TarnUtilSetting::UserSettings& S() { return TarnUtilSetting::getInstance()->Settings; }

    fs::path dir_;
    std::shared_ptr<engine::FakeDeviceServices> devices_;
    engine::LogCapture log_;
};

TEST_F(UserSettingsTest, FirstRunHasTheDefaultsAndWritesOnlyOnAChange) {
    EXPECT_EQ(S().HandleName(), "");
    EXPECT_EQ(S().Quority(), Quarity::Low);
    EXPECT_EQ(S().VolumeMaster(), 25.0f);
    EXPECT_EQ(S().VolumeEnv(), 10.0f);
    EXPECT_EQ(S().VolumeMic(), 100.0f);
    EXPECT_EQ(S().VolumeChat(), 100.0f);
    EXPECT_EQ(S().RoomName(), "Free");
    EXPECT_TRUE(log_.Entries().empty());  // a missing file is no event

    // Equal values write nothing.
    S().RoomName("Free");
    S().HandleName("");
    S().Quority(Quarity::Low);
    S().VolumeMaster(25.0f);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(log_.Count(LogLevel::Info, kSaved), 0u);

    // The first value that differs from the current one triggers the save, and the whole object is
    // written, including the members still at their defaults.
    S().RoomName("Lake");
    EXPECT_EQ(ReadAll(file()),
              "{\n"
              "    \"_handleName\": \"\",\n"
              "    \"_quarity\": 0,\n"
              "    \"_volumeMaster\": 25.0,\n"
              "    \"_volumeEnv\": 10.0,\n"
              "    \"_volumeMic\": 100.0,\n"
              "    \"_volumeChat\": 100.0,\n"
              "    \"_roomName\": \"Lake\"\n"
              "}\n");
    EXPECT_EQ(log_.Count(LogLevel::Info, kSaved), 1u);
    EXPECT_TRUE(Others().empty());  // the temporary file is gone: renamed into place
    // The comparison is with the current value, not with the default: "Lake" again is no change.
    S().RoomName("Lake");
    EXPECT_EQ(log_.Count(LogLevel::Info, kSaved), 1u);
}

TEST_F(UserSettingsTest, RoundTripThroughTheFile) {
    S().HandleName("たき火の\"友\"");
    S().Quority(Quarity::High);
    S().VolumeMaster(33.3f);
    S().VolumeEnv(0.0f);
    S().VolumeMic(55.5f);
    S().VolumeChat(99.9f);
    S().RoomName("湖畔");
    // Each of the seven values above differs from its default; one equal to it would have saved
    // nothing and made the count 6.
    EXPECT_EQ(log_.Count(LogLevel::Info, kSaved), 7u);  // one write per change
    // Written as the short decimal. Widened to double, 33.3f would print as 33.29999923706055.
    EXPECT_NE(ReadAll(file()).find("\"_volumeMaster\": 33.3,"), std::string::npos);

    // Without this the checks below would read the values still in memory and prove nothing about
    // the file.
    TarnUtilSettingTestAccess::Forget();
    EXPECT_EQ(S().HandleName(), "たき火の\"友\"");
    EXPECT_EQ(S().Quority(), Quarity::High);
    EXPECT_EQ(S().VolumeMaster(), 33.3f);
    EXPECT_EQ(S().VolumeEnv(), 0.0f);
    EXPECT_EQ(S().VolumeMic(), 55.5f);
    EXPECT_EQ(S().VolumeChat(), 99.9f);
    EXPECT_EQ(S().RoomName(), "湖畔");
    EXPECT_TRUE(log_.Contains(LogLevel::Info, kLoaded));
}

TEST_F(UserSettingsTest, FilesThatReadKeepTheDefaultsOfWhatTheyLack) {
    struct Case {
        const char* text;
        const char* handle;
        int quarity;
        float master;
        const char* room;
    };
    // Missing members keep their defaults, unknown ones are ignored, and a whole number is
    // accepted for a volume.
    const Case cases[] = {
        {"{}", "", 0, 25.0f, "Free"},
        {R"({"_roomName": "Lake"})", "", 0, 25.0f, "Lake"},
        {R"({"_volumeMaster": 40, "_quarity": 1})", "", 1, 40.0f, "Free"},
        {R"({"_volumeMaster": 40.5, "_handleName": "Ann", "other": [1]})", "Ann", 0, 40.5f, "Free"},
        {R"({"_quarity": 7})", "", 7, 25.0f, "Free"},  // kept; applies nothing
    };
    for (const Case& c : cases) {
        WriteFile(c.text);
        TarnUtilSettingTestAccess::Forget();
        EXPECT_EQ(S().HandleName(), c.handle) << c.text;
        EXPECT_EQ(static_cast<int>(S().Quority()), c.quarity) << c.text;
        EXPECT_EQ(S().VolumeMaster(), c.master) << c.text;
        EXPECT_EQ(S().VolumeEnv(), 10.0f) << c.text;
        EXPECT_EQ(S().RoomName(), c.room) << c.text;
        // A file that reads is left in place, not set aside like a broken one.
        EXPECT_TRUE(Others().empty()) << c.text;
    }
    // One load message per row, although S() is called several times in each: only the first call
    // after Forget() reads the file. Even "{}" counts as loaded.
    EXPECT_EQ(log_.Count(LogLevel::Info, kLoaded), std::size(cases));
    EXPECT_TRUE(log_.Messages(LogLevel::Error).empty());
}

TEST_F(UserSettingsTest, AnUnreadableFileGivesTheDefaultsAndIsKeptAside) {
    // The numbers fail for different reasons: 1.5 is not whole, 99999999999 is beyond a 32-bit int
    // (2147483647), and 1e300 is beyond a float (about 3.4e38). One bad member is enough to reject
    // the whole file.
    const char* cases[] = {
        "{\"_roomName\": \"Lake\",",  // invalid JSON
        "",                           // empty
        "[1, 2]",                     // not an object
        R"({"_roomName": 5})",        // members of the wrong type
        R"({"_handleName": null})",
        R"({"_quarity": "1"})",
        R"({"_quarity": 1.5})",
        R"({"_quarity": 99999999999})",
        R"({"_volumeMaster": "25"})",
        R"({"_volumeMic": 1e300})",
        "{\"_handleName\": \"\xff\"}",  // not UTF-8
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // Removes the file kept aside by the previous case, so that the count of one below belongs
        // to this case.
        for (const fs::path& p : Others()) fs::remove(p);
        log_.Clear();
        WriteFile(R"({"_roomName": "Lake"})");
        TarnUtilSettingTestAccess::Forget();
        // Name and room now both differ from the defaults, so finding the defaults after the bad
        // load shows that nothing survived from the earlier instance or file.
        S().HandleName("Ann");  // in memory and on file
        WriteFile(text);
        TarnUtilSettingTestAccess::Forget();

        EXPECT_EQ(S().RoomName(), "Free");
        EXPECT_EQ(S().HandleName(), "");
        auto errors = log_.Messages(LogLevel::Error);
        // A single error although S() was called twice: the failed load still leaves a usable
        // instance, so the second call does not try again.
        ASSERT_EQ(errors.size(), 1u);
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(errors[0].rfind(kLoadFailed, 0), 0u);
        EXPECT_GT(errors[0].size(), std::string(kLoadFailed).size());  // the reason follows
        // The bad file is kept aside, byte for byte, and the next save does not touch it.
        EXPECT_FALSE(fs::exists(file()));
        auto others = Others();
        ASSERT_EQ(others.size(), 1u);
        EXPECT_EQ(others[0].filename().string().rfind("user_settings.json.bad-", 0), 0u);
        EXPECT_EQ(ReadAll(others[0]), text);
        S().RoomName("Hill");
        EXPECT_EQ(ReadAll(others[0]), text);
        // The save after a failed load creates a new settings file under the normal name.
        EXPECT_NE(ReadAll(file()).find("\"_roomName\": \"Hill\""), std::string::npos);
    }
}

TEST_F(UserSettingsTest, ParserMessageFollowsTheLoadFailure) {
    WriteFile("{oops");
    // The call is made just for its side effect of loading the file.
    S();
    auto errors = log_.Messages(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("parse error"), std::string::npos) << errors[0];
    // A second bad file in the same second is kept beside the first, not over it.
    WriteFile("{again");
    TarnUtilSettingTestAccess::Forget();
    S();
    // The first bad file was moved away on loading, so the second one was written as a new file.
    // Both are now under names of their own.
    EXPECT_EQ(Others().size(), 2u);
}

TEST_F(UserSettingsTest, AFailedSaveIsLoggedAndTheValueWaitsForTheNextOne) {
    // The data directory cannot be made: a file stands where it would go.
    std::ofstream(dir_ / "blocked") << "x";
    // A directory cannot be created beneath a regular file, whatever rights the test runs with, so
    // the save is sure to fail.
    devices_->dataDir = dir_ / "blocked" / "data";
    TarnUtilSettingTestAccess::Forget();
    S().RoomName("Lake");
    // The failed save does not undo the change in memory; that is what lets the next save carry
    // it.
    EXPECT_EQ(S().RoomName(), "Lake");
    auto errors = log_.Messages(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("保存に失敗しました: ", 0), 0u) << errors[0];
    EXPECT_EQ(log_.Count(LogLevel::Info, kSaved), 0u);

    fs::remove(dir_ / "blocked");
    // Changing another member writes the complete object, so the room name that failed to reach
    // the disk goes out with it. The two missing directory levels are created on the way.
    S().HandleName("Ann");
    EXPECT_EQ(log_.Count(LogLevel::Info, kSaved), 1u);
    const std::string written = ReadAll(dir_ / "blocked" / "data" / "user_settings.json");
    EXPECT_NE(written.find("\"_roomName\": \"Lake\""), std::string::npos);
    EXPECT_NE(written.find("\"_handleName\": \"Ann\""), std::string::npos);
}

class QualityLevelTest : public UserSettingsTest {
  protected:
    // Null when the current pipeline is of another type, so tests may use the result directly only
    // while the forward pipeline is set.
    std::shared_ptr<engine::ForwardRenderPipelineAsset> Pipeline() const {
        return std::dynamic_pointer_cast<engine::ForwardRenderPipelineAsset>(
            engine::GraphicsSettings::currentRenderPipeline());
    }
    // Starts with soft shadows, which neither level gives the sun (High sets hard, Low none), so
    // any change by SetQuality is visible.
    engine::Light* AddSun() const {
        auto* sun = engine::GameObject::Create("Directional Light")->AddComponent<engine::Light>();
        sun->type = engine::LightType::Directional;
        sun->shadows = engine::LightShadows::Soft;
        return sun;
    }
};

TEST_F(QualityLevelTest, LevelsSetTheRendererAndAreSaved) {
    struct Case {
        Quarity level;
        bool withSun;
        int frameRate;
        float renderScale;
        engine::LightShadows shadows;
        int samples;
    };
    // In the rows without a sun the shadows column is not compared; they show that the other
    // settings are still applied when that light is absent.
    const Case cases[] = {
        {Quarity::High, true, 60, 1.0f, engine::LightShadows::Hard, 8},
        {Quarity::Low, true, 30, 0.7f, engine::LightShadows::None, 1},
        {Quarity::High, false, 60, 1.0f, engine::LightShadows::Soft, 8},
        {Quarity::Low, false, 30, 0.7f, engine::LightShadows::Soft, 1},
    };
    for (const Case& c : cases) {
        // The last digit tells whether the row has a sun, the digits before it give the level.
        SCOPED_TRACE(static_cast<int>(c.level) * 10 + c.withSun);
        engine::EngineContext::Current().Reset();
        TarnUtilSettingTestAccess::Forget();
        engine::Light* sun = c.withSun ? AddSun() : nullptr;
        engine::Light* lamp = engine::GameObject::Create("Lamp")->AddComponent<engine::Light>();
        lamp->shadows = engine::LightShadows::Soft;
        const Quarity other = c.level == Quarity::High ? Quarity::Low : Quarity::High;
        // Applying the opposite level first means every value has to move. For the Low rows the
        // frame rate goes from 60 to 30, so a leftover or default value cannot pass for the right
        // one.
        TarnUtilQuarity::SetQuality(other);

        TarnUtilQuarity::SetQuality(c.level);
        EXPECT_EQ(engine::Application::targetFrameRate(), c.frameRate);
        EXPECT_EQ(Pipeline()->renderScale, c.renderScale);
        EXPECT_EQ(Pipeline()->msaaSampleCount, c.samples);
        if (sun) {
            EXPECT_EQ(sun->shadows, c.shadows);
        }
        EXPECT_EQ(lamp->shadows, engine::LightShadows::Soft);  // not the sun
        EXPECT_EQ(TarnUtilQuarity::GetCurrentQuarity(), c.level);
        EXPECT_EQ(S().Quority(), c.level);
        // Drops the instance so that the next line reads the level from disk and not from memory.
        TarnUtilSettingTestAccess::Forget();
        EXPECT_EQ(S().Quority(), c.level);  // on file
    }
}

TEST_F(QualityLevelTest, HighTwiceWritesAtMostOnce) {
    TarnUtilQuarity::SetQuality(Quarity::High);
    // The first call changes Low to High and saves; here the stored level is already equal, so the
    // setter writes nothing.
    TarnUtilQuarity::SetQuality(Quarity::High);
    EXPECT_EQ(log_.Count(LogLevel::Info, kSaved), 1u);

    // Saved as High already: nothing to write.
    TarnUtilSettingTestAccess::Forget();
    log_.Clear();
    // The current level is back at Low after Forget(), but the file says High. The comparison is
    // made with the loaded settings, so no write follows.
    TarnUtilQuarity::SetQuality(Quarity::High);
    TarnUtilQuarity::SetQuality(Quarity::High);
    EXPECT_EQ(log_.Count(LogLevel::Info, kSaved), 0u);
}

TEST_F(QualityLevelTest, AnotherValueAppliesNothingAndRecordsTheLastLevel) {
    engine::Light* sun = AddSun();
    TarnUtilQuarity::SetQuality(Quarity::High);
    // 45, 0.5, 2 and soft shadows belong to neither level, so any of them being applied again
    // would show.
    engine::Application::SetTargetFrameRate(45);
    Pipeline()->renderScale = 0.5f;
    Pipeline()->msaaSampleCount = 2;
    sun->shadows = engine::LightShadows::Soft;
    log_.Clear();

    TarnUtilQuarity::SetQuality(static_cast<Quarity>(2));
    TarnUtilQuarity::SetQuality(static_cast<Quarity>(-1));
    EXPECT_EQ(engine::Application::targetFrameRate(), 45);
    EXPECT_EQ(Pipeline()->renderScale, 0.5f);
    EXPECT_EQ(Pipeline()->msaaSampleCount, 2);
    EXPECT_EQ(sun->shadows, engine::LightShadows::Soft);
    EXPECT_EQ(TarnUtilQuarity::GetCurrentQuarity(), Quarity::High);
    EXPECT_EQ(S().Quority(), Quarity::High);
    // The level recorded is still High, which equals the stored one, so neither call causes a
    // save.
    EXPECT_EQ(log_.Count(LogLevel::Info, kSaved), 0u);
}

TEST_F(QualityLevelTest, WithoutPipelineSettingsOnlyTheFrameRateIsSet) {
    // Derives from the base asset only, so it offers no forward pipeline settings to change.
    class OtherPipeline : public engine::RenderPipelineAsset {};
    engine::GraphicsSettings::SetRenderPipeline(std::make_shared<OtherPipeline>());
    EXPECT_THROW(TarnUtilQuarity::SetQuality(Quarity::High), std::runtime_error);
    // Shows the order inside SetQuality: the frame rate is set before the pipeline is needed, and
    // the level is recorded and saved only afterwards. The exception therefore leaves the new
    // frame rate of 60 but the old level, and no file.
    EXPECT_EQ(engine::Application::targetFrameRate(), 60);
    EXPECT_EQ(TarnUtilQuarity::GetCurrentQuarity(), Quarity::Low);
    EXPECT_EQ(S().Quority(), Quarity::Low);
    EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
