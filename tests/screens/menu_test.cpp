// The room menu over the play screen: the sliders and what they set, the quality list, the sky
// list with its night confirmation and lock, and the close and exit buttons.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "avatar_files/TarnUtil.h"
#include "engine/DeviceServices.h"
#include "engine/Scene.h"
#include "protocol/ILocationHub.h"
#include "screens_env.h"
#include "session_access.h"
#include "ui/TarnUIMessage.h"
#include "ui/TarnUtilQuarity.h"
#include "ui/TarnUtilSetting.h"

namespace {

using namespace hollowfen::test;
using TarnSystem::SkyState;
using TarnSystem::TarnUtilQuarity;
using TarnSystem::TarnUtilSetting;
using Access = TarnSystem::TarnAvatarsManagerTestAccess;
namespace Ids = TarnShared::Location::MethodIds;

class MenuTest : public ScreensTest {
  protected:
    float Mixer(const std::string& parameter) {
        float db = 0;
        EXPECT_TRUE(controller->_audioMixer->GetFloat(parameter, db)) << parameter;
        return db;
    }
    std::filesystem::path SettingsFile() const {
        return engine::DeviceServices::Current().PrivateDataDir() / "user_settings.json";
    }
    std::vector<std::int32_t> SkySent() { return env().Sent<std::int32_t>(Ids::SkyStateAsync); }
};

TEST_F(MenuTest, SlidersApplyThenSave) {
    // Set-up put the saved positions on the sliders without applying or saving anything.
    EXPECT_EQ(Menu<engine::Slider>("SpeakerVolumeSlider")->value(), 25.0f);
    EXPECT_EQ(Menu<engine::Slider>("SoundVolumeSlider")->value(), 10.0f);
    EXPECT_EQ(Menu<engine::Slider>("MicVolumeSlider")->value(), 100.0f);
    EXPECT_EQ(Menu<engine::Slider>("ChatVolumeSlider")->value(), 100.0f);
    EXPECT_EQ(Menu<engine::Slider>("ChatVolumeSlider")->highValue(), 100.0f);
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));

    EnterRoom();
    OpenMenu();
    TarnSystem::VivoxVoiceManager* voice = play->GetVivoxManager();
    auto& settings = TarnUtilSetting::getInstance()->Settings;
    struct Case {
        const char* slider;
        float value;
        float master, river, env;     // NAN: not this slider's
        int inputLevel, outputLevel;  // -1: not this slider's
    };
    const float N = NAN;
    const Case cases[] = {
        {"SpeakerVolumeSlider", 0, -80, N, N, -1, -1},
        {"SpeakerVolumeSlider", 50, 14.250f, N, N, -1, -1},
        {"SpeakerVolumeSlider", 100, 20, N, N, -1, -1},
        {"SpeakerVolumeSlider", 25, 8.746f, N, N, -1, -1},
        {"SoundVolumeSlider", 0, N, -80, -80, -1, -1},
        {"SoundVolumeSlider", 50, N, -21.005f, -6.018f, -1, -1},
        {"SoundVolumeSlider", 100, N, -15, 0, -1, -1},
        {"MicVolumeSlider", 0, N, N, N, -50, -1},
        {"MicVolumeSlider", 100, N, N, N, 0, -1},
        {"ChatVolumeSlider", 50, N, N, N, -1, -25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.slider) + " " + std::to_string(c.value));
        auto slider = Menu<engine::Slider>(c.slider);
        slider->SetValueWithoutNotify(c.value == 0 ? 1 : 0);
        slider->SetValue(c.value);  // as the user's change does
        if (!std::isnan(c.master)) {
            EXPECT_NEAR(Mixer("ExposedParam_Master"), c.master, 1e-3f);
            EXPECT_EQ(settings.VolumeMaster(), c.value);
        }
        if (!std::isnan(c.river)) {
            EXPECT_NEAR(Mixer("ExposedParam_River"), c.river, 1e-3f);
            EXPECT_NEAR(Mixer("ExposedParam_Env"), c.env, 1e-3f);
            EXPECT_EQ(settings.VolumeEnv(), c.value);
        }
        if (c.inputLevel != -1) {
            EXPECT_EQ(voice->voiceClient->InputDeviceVolume(), c.inputLevel);
            EXPECT_EQ(settings.VolumeMic(), c.value);
        }
        if (c.outputLevel != -1) {
            EXPECT_EQ(voice->voiceClient->OutputDeviceVolume(), c.outputLevel);
            EXPECT_EQ(settings.VolumeChat(), c.value);
        }
    }
    // A press at the left end of a slider is the user's 0.
    auto speaker = Menu<engine::Slider>("SpeakerVolumeSlider");
    const engine::Rect& b = speaker->worldBound();
    TapAt({b.x + 0.5f, static_cast<float>(engine::Screen::height()) - (b.y + b.height / 2)});
    EXPECT_LT(speaker->value(), 1.0f);
    EXPECT_NEAR(Mixer("ExposedParam_Master"),
                TarnSystem::TarnUtil::GetGainDb(-10, 20, speaker->value()), 1e-3f);
    // Every change was saved.
    const auto saved = TarnUtilSetting::Parse([&] {
        std::ifstream in(SettingsFile());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    EXPECT_EQ(saved.VolumeMaster(), speaker->value());
    EXPECT_EQ(saved.VolumeChat(), 50.0f);
}

TEST_F(MenuTest, QualityListShowsAndSetsTheLevel) {
    auto show = controller->OnChangeUI("PlayUI");
    env().Await(show);
    Frames(2);
    auto list = Menu<engine::DropdownField>("QuaritySelect");
    EXPECT_EQ(list->choices, (std::vector<std::string>{"高", "低"}));
    EXPECT_EQ(list->index(), -1);
    // The first opening selects the current level (low) and applies it again.
    OpenMenu();
    EXPECT_EQ(list->index(), 1);
    EXPECT_EQ(TarnUtilQuarity::GetCurrentQuarity(), TarnUtilQuarity::Quarity::Low);
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));  // the saved level did not change

    Choose(*list, "高");
    EXPECT_EQ(TarnUtilQuarity::GetCurrentQuarity(), TarnUtilQuarity::Quarity::High);
    EXPECT_EQ(TarnUtilSetting::getInstance()->Settings.Quority(), TarnUtilQuarity::Quarity::High);
    Choose(*list, "低");
    EXPECT_EQ(TarnUtilQuarity::GetCurrentQuarity(), TarnUtilQuarity::Quarity::Low);
    EXPECT_EQ(TarnUtilSetting::getInstance()->Settings.Quority(), TarnUtilQuarity::Quarity::Low);

    // Reopened after a change from elsewhere, the list follows the current level.
    Tap(*Menu<engine::Button>("CloseButton"));
    TarnUtilQuarity::SetQuality(TarnUtilQuarity::Quarity::High);
    OpenMenu();
    EXPECT_EQ(list->index(), 0);
}

TEST_F(MenuTest, NightNeedsAConfirmationAndThenLocksTheSky) {
    EnterRoom();
    auto sky = Menu<engine::DropdownField>("SkyStateSelect");
    OpenMenu();
    EXPECT_EQ(sky->choices, (std::vector<std::string>{"暁", "昼", "曇", "茜", "夜"}));
    // The first opening selects the current sky and sends it once more.
    EXPECT_EQ(sky->index(), 1);
    ASSERT_TRUE(env().RunUntil([&] { return SkySent().size() == 1; }));
    EXPECT_EQ(SkySent().back(), 1);

    Choose(*sky, "茜");
    EXPECT_EQ(controller->_skyState, SkyState::Dusk);
    ASSERT_TRUE(env().RunUntil([&] { return SkySent().size() == 2; }));
    EXPECT_EQ(SkySent().back(), 3);

    // Night, cancelled: the sky stays, the list shows its entry again and the room hears it again.
    Choose(*sky, "夜");
    EXPECT_EQ(controller->_skyState, SkyState::Dusk);
    Answer("Button2");
    EXPECT_EQ(Box(), nullptr);
    EXPECT_EQ(sky->value(), "茜");
    EXPECT_EQ(controller->_skyState, SkyState::Dusk);
    ASSERT_TRUE(env().RunUntil([&] { return SkySent().size() == 3; }));
    EXPECT_EQ(SkySent().back(), 3);
    EXPECT_TRUE(sky->enabledSelf());

    // Night, confirmed: for the whole room, and the list is locked.
    Choose(*sky, "夜");
    Answer("Button1");
    EXPECT_EQ(controller->_skyState, SkyState::Night);
    EXPECT_FALSE(sky->enabledSelf());
    ASSERT_TRUE(env().RunUntil([&] { return SkySent().size() == 4; }));
    EXPECT_EQ(SkySent().back(), 4);
    Tap(*sky);
    EXPECT_FALSE(sky->isOpen());

    // Reopened, it stays locked and sends nothing.
    Tap(*Menu<engine::Button>("CloseButton"));
    OpenMenu();
    EXPECT_FALSE(sky->enabledSelf());
    Frames(5);
    EXPECT_EQ(SkySent().size(), 4u);
}

TEST_F(MenuTest, NightFromTheRoomWhileTheMenuIsOpenLocksTheList) {
    EnterRoom();
    auto peer = env().JoinPeer();
    OpenMenu();
    auto sky = Menu<engine::DropdownField>("SkyStateSelect");
    ASSERT_TRUE(env().RunUntil([&] { return SkySent().size() == 1; }));
    // Another participant chooses night.
    env().Call(peer->hub->SkyStateAsync(4));
    ASSERT_TRUE(env().RunUntil([&] { return controller->_skyState == SkyState::Night; }));
    EXPECT_TRUE(sky->enabledSelf());  // nothing has run the handler yet
    Choose(*sky, "暁");
    EXPECT_FALSE(sky->enabledSelf());
    EXPECT_EQ(controller->_skyState, SkyState::Night);
    Frames(5);
    EXPECT_EQ(SkySent().size(), 2u);  // this client's first opening and the peer's night
}

// The app ends while the night confirmation is up: the box's going cancels it, so the sky
// handler ends (LeakSanitizer finds its frames otherwise) and nothing is applied or sent.
TEST_F(MenuTest, QuittingWithTheNightConfirmationUpEndsTheSkyHandler) {
    EnterRoom();
    OpenMenu();
    ASSERT_TRUE(env().RunUntil([&] { return SkySent().size() == 1; }));
    Choose(*Menu<engine::DropdownField>("SkyStateSelect"), "夜");
    ASSERT_TRUE(env().RunUntil([&] { return Box() != nullptr; }));
    engine::Scene::Active().Clear();
    controller = nullptr;
    play = nullptr;
    menu = nullptr;
    ASSERT_TRUE(env().RunUntil([&] { return !Access::M().GetPlayerId(); }));
    Frames(5);
    EXPECT_EQ(SkySent().size(), 1u);
}

// A switch hides the menu before any press (the room is left under it): its wait ends as a
// close at the next opening, which stays shown.
TEST_F(MenuTest, AWaitLeftOpenByASwitchEndsAsACloseAtTheNextOpening) {
    auto first = controller->MenuAsync(play->GetVivoxManager());
    EXPECT_TRUE(env().RunUntil([&] { return Displayed("MenuUI"); }));
    auto hide = controller->OnChangeUI("TopUI");
    env().Await(hide);
    EXPECT_FALSE(Displayed("MenuUI"));
    EXPECT_FALSE(first.IsCompleted());

    auto second = controller->MenuAsync(play->GetVivoxManager());
    ASSERT_TRUE(first.IsCompleted());
    EXPECT_FALSE(first.GetResult().isExit);
    EXPECT_TRUE(env().RunUntil([&] { return Displayed("MenuUI"); }));
    EXPECT_FALSE(second.IsCompleted());
    Menu<engine::Button>("ExitButton")->Click();
    ASSERT_TRUE(env().RunUntil([&] { return second.IsCompleted(); }));
    EXPECT_TRUE(second.GetResult().isExit);
    EXPECT_FALSE(Displayed("MenuUI"));
}

TEST_F(MenuTest, CloseAndExitAnswerTheWaitOnce) {
    auto exitButton = Menu<engine::Button>("ExitButton");
    // A press with no wait does nothing.
    exitButton->Click();
    auto wait = menu->WaitMenuButtonClickedAsync();
    EXPECT_FALSE(wait.IsCompleted());
    exitButton->Click();
    Menu<engine::Button>("CloseButton")->Click();
    exitButton->Click();
    ASSERT_TRUE(wait.IsCompleted());
    EXPECT_TRUE(wait.GetResult().isExit);
    auto next = menu->WaitMenuButtonClickedAsync();
    Menu<engine::Button>("CloseButton")->Click();
    ASSERT_TRUE(next.IsCompleted());
    EXPECT_FALSE(next.GetResult().isExit);
}

}  // namespace
