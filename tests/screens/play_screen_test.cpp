// The play screen: the button-enabling rule, the touch test, the microphone cycle and its meter,
// the way out of a room (the menu's exit, the bonfire's night ending, quitting).
#include <gtest/gtest.h>

#include <cmath>

#include "actors/TarnItemBonfire.h"
#include "actors/TarnStateManager.h"
#include "engine/Animator.h"
#include "engine/Camera.h"
#include "engine/Input.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "protocol/ILocationHub.h"
#include "screens_env.h"
#include "session_access.h"
#include "ui/TarnUI.h"

namespace {

using namespace hollowfen::test;
using TarnSystem::TarnUI;
using Action = TarnSystem::TarnAnimController::ActionDef;
using ChatState = TarnSystem::VivoxVoiceManager::ChatState;
using Access = TarnSystem::TarnAvatarsManagerTestAccess;
namespace Ids = TarnShared::Location::MethodIds;

std::shared_ptr<engine::Texture2D> Icon(const std::string& name) {
    return engine::Resources::Load<engine::Texture2D>("icon/" + name);
}

TEST_F(ScreensTest, UpdateActionEnablesTheButtonsByActionAndFlags) {
    auto drink = Play<engine::Button>("DrinkButton");
    auto sit = Play<engine::Button>("SittingButton");
    auto put = Play<engine::Button>("PutButton");
    // Set-up leaves the release button disabled, with its disabled look.
    EXPECT_FALSE(put->enabledSelf());
    EXPECT_EQ(put->style.backgroundImage.value(), Icon("icon_release_dis"));

    engine::Animator* animator =
        engine::GameObject::Create("Body")->AddComponent<engine::Animator>();
    auto& flags = *TarnSystem::TarnStateManager::getInstance(animator);
    struct Flags {
        bool drinking, sitChair, sitGrand, holding;
    };
    // -1: the step leaves the button as it was (each case starts from both states).
    struct Case {
        Action action;
        Flags flags;
        int drink, sit, release;
    };
    const Case cases[] = {
        {Action::IDLE, {}, 1, 1, -1},
        {Action::SIT, {false, true, false, false}, 1, 0, 0},
        {Action::WALK, {false, false, false, true}, 0, 0, 1},
        {Action::IDLE, {true, false, false, false}, 0, 1, -1},
        {Action::SIT, {true, true, false, false}, 0, 0, 0},
        {Action::GROUND_SIT, {false, false, true, false}, 0, 0, 0},
        {Action::RUN, {}, 0, 0, -1},
        {Action::SWIM, {false, false, false, true}, 0, 0, 1},
        {Action::SIT, {}, 1, -1, -1},
        {Action::IDLE, {false, false, false, true}, 0, 1, 1},
        {Action::IDLE, {false, true, false, true}, 0, 0, 0},
        {Action::STOKE, {}, -1, -1, -1},
    };
    for (const Case& c : cases)
        for (bool start : {false, true}) {
            play->Drinkable(start);
            play->GrandSitable(start);
            play->RelaseItem(start);
            flags.Drinking = c.flags.drinking;
            flags.SitChair = c.flags.sitChair;
            flags.SitGrand = c.flags.sitGrand;
            flags.HoldingItem = c.flags.holding;
            TarnUI::getInstance()->UpdateAction(static_cast<int>(c.action), animator);
            auto expect = [&](int want, const engine::Button& button, const char* on,
                              const char* off) {
                const bool enabled = want < 0 ? start : want == 1;
                EXPECT_EQ(button.enabledSelf(), enabled)
                    << button.name << " action " << static_cast<int>(c.action) << " from " << start;
                EXPECT_EQ(button.style.backgroundImage.value(), Icon(enabled ? on : off));
            };
            expect(c.drink, *drink, "icon_drink", "icon_drink_dis");
            expect(c.sit, *sit, "icon_sit", "icon_sit_dis");
            expect(c.release, *put, "icon_release", "icon_release_dis");
        }
}

TEST_F(ScreensTest, TouchTestClaimsControlsAndTheMenuClaimsEverything) {
    TarnUI* ui = TarnUI::getInstance();
    // Only the top screen is displayed at first.
    EXPECT_TRUE(Displayed("TopUI"));
    ShowPlay();
    const engine::Vector2 logPoint = ScreenPixelOf(*Play("MessageLog"));
    const engine::Vector2 buttonPoint = ScreenPixelOf(*Play("SendButton"));
    EXPECT_TRUE(ui->IsHitMenu(buttonPoint));
    EXPECT_TRUE(ui->IsHitMenu(ScreenPixelOf(*Play("MicButton"))));
    EXPECT_FALSE(ui->IsHitMenu(logPoint));
    EXPECT_FALSE(ui->IsHitMenu(ScreenPixelOf(*Play("LayerName"))));
    // The action panel's buttons count once it is shown.
    const engine::VisualElement& light = *Play("LightButton");
    Tap(*Play("ActionButton"));
    EXPECT_TRUE(ui->IsHitMenu(ScreenPixelOf(light)));
    // With the field focused every touch belongs to the screen.
    engine::Keyboard& keyboard = engine::Input::AddKeyboard();
    Tap(*Play("MessageField"));
    ASSERT_TRUE(Play("MessageField")->focused());
    // The input method's window goes at the field's left edge, 200 pixels below the top.
    ASSERT_TRUE(keyboard.imeCursorPosition().has_value());
    EXPECT_EQ(*keyboard.imeCursorPosition(),
              engine::Vector2(Play("MessageField")->worldBound().x,
                              static_cast<float>(engine::Screen::height()) - 200.0f));
    EXPECT_TRUE(ui->IsHitMenu(logPoint));
    Tap(*Play("MessageLog"));
    EXPECT_FALSE(Play("MessageField")->focused());
    EXPECT_FALSE(ui->IsHitMenu(logPoint));

    // The menu opens over the play screen, which stays displayed, and claims every position.
    OpenMenu();
    EXPECT_TRUE(Displayed("PlayUI"));
    EXPECT_TRUE(ui->IsHitMenu(logPoint));
    EXPECT_TRUE(ui->IsHitMenu({1.0f, 1.0f}));
    Tap(*Menu<engine::Button>("CloseButton"));
    EXPECT_FALSE(Displayed("MenuUI"));
    EXPECT_TRUE(Displayed("PlayUI"));
    EXPECT_FALSE(ui->IsHitMenu(logPoint));
}

TEST_F(ScreensTest, MicrophoneCycleAndSpeakingMeter) {
    auto mic = Play<engine::Button>("MicButton");
    EXPECT_FALSE(mic->enabledSelf());  // until the first activation has finished
    ASSERT_NE(mic->Q("MicLevelMask", "MicLevelMask"), nullptr);
    auto level = mic->Q("MicLevel", "MicLevel");
    ASSERT_NE(level, nullptr);

    EnterRoom();
    ASSERT_TRUE(mic->enabledSelf());
    TarnSystem::VivoxVoiceManager* voice = play->GetVivoxManager();
    ASSERT_NE(voice, nullptr);
    EXPECT_TRUE(voice->voiceClient->InputMuted());

    struct Step {
        ChatState state;
        const char* icon;
        const char* line;
        bool muted;
    };
    const Step steps[] = {{ChatState::Chat3DIn, "icon_mic_near", "3D", false},
                          {ChatState::Chat2DIn, "icon_mic_world", "World", false},
                          {ChatState::ChatOFF, "icon_mic_off", "Muted.", true}};
    for (const Step& s : steps) {
        Tap(*mic);
        EXPECT_EQ(play->GetVoiceChatState(), s.state);
        EXPECT_EQ(mic->style.backgroundImage.value(), Icon(s.icon));
        EXPECT_TRUE(env().log().Contains(engine::LogLevel::Info, s.line)) << s.line;
        EXPECT_EQ(voice->voiceClient->InputMuted(), s.muted);
    }

    // 0.4 of speaking energy aims at half the meter, reached in about 1/6 s and left in 0.5 s.
    play->OnAudioEnergyChanged(0.4);
    EXPECT_TRUE(env().log().Contains(engine::LogLevel::Info, "Mic Energy: 0.5"));
    Frames(9);
    EXPECT_LT(play->GetMicEnergy(), 0.5f);
    Frames(2);
    EXPECT_FLOAT_EQ(play->GetMicEnergy(), 0.5f);
    EXPECT_FLOAT_EQ(level->style.translate.value().y.value, 50.0f);
    EXPECT_EQ(level->style.translate.value().y.unit, engine::LengthUnit::Percent);
    play->OnAudioEnergyChanged(0.0);
    Frames(28);
    EXPECT_GT(play->GetMicEnergy(), 0.0f);
    Frames(3);
    EXPECT_FLOAT_EQ(play->GetMicEnergy(), 0.0f);
    EXPECT_FLOAT_EQ(level->style.translate.value().y.value, 100.0f);
    // A value that is not a number leaves the meter empty rather than poisoning it.
    play->OnAudioEnergyChanged(std::nan(""));
    Frames(2);
    EXPECT_FLOAT_EQ(play->GetMicEnergy(), 0.0f);
}

TEST_F(ScreensTest, MenuExitLeavesTheRoomAndReturnsToTheTopScreen) {
    EnterRoom();
    const std::string id = *Access::M().GetPlayerId();
    EXPECT_EQ(Play<engine::Label>("LayerName")->text, "位相名：Camp");
    Tap(*Play("ActionButton"));  // shows the action panel
    Tap(*Play("LightButton"));
    Tap(*Play<engine::Button>("MicButton"));
    Say("see you", true);
    ASSERT_TRUE(env().RunUntil([&] { return play->Messages().size() == 1; }));
    EXPECT_EQ(env().Sent<std::int32_t>(Ids::LightAsync), std::vector<std::int32_t>{1});

    OpenMenu();
    Tap(*Menu<engine::Button>("ExitButton"));
    ASSERT_TRUE(env().RunUntil([&] { return Displayed("TopUI"); }));
    EXPECT_FALSE(Displayed("PlayUI"));
    EXPECT_FALSE(Displayed("MenuUI"));
    EXPECT_EQ(Access::M().GetPlayerId(), std::nullopt);
    EXPECT_EQ(Access::M().GetLocalPlayer(), nullptr);
    EXPECT_TRUE(env().log().Contains(engine::LogLevel::Info, "vivox leaved."));
    EXPECT_TRUE(play->Messages().empty());
    EXPECT_EQ(Play<engine::ScrollView>("MessageLog")->contentContainer()->childCount(), 0);
    EXPECT_EQ(play->GetVoiceChatState(), ChatState::ChatOFF);
    EXPECT_FALSE(Play("MicButton")->enabledSelf());
    EXPECT_EQ(Play("MicButton")->style.backgroundImage.value(), Icon("icon_mic_off"));

    // The next room: the log starts empty, the light mode goes on from where it was and the
    // microphone cycle starts from off.
    EnterRoom("Camp", "Ann");
    EXPECT_NE(*Access::M().GetPlayerId(), id);
    EXPECT_TRUE(Play("MicButton")->enabledSelf());
    Tap(*Play("LightButton"));
    ASSERT_TRUE(env().RunUntil([&] { return env().SentCount(Ids::LightAsync) == 2; }));
    EXPECT_EQ(env().Sent<std::int32_t>(Ids::LightAsync), (std::vector<std::int32_t>{1, 2}));
    Tap(*Play<engine::Button>("MicButton"));
    EXPECT_EQ(play->GetVoiceChatState(), ChatState::Chat3DIn);
    Say("back", true);
    ASSERT_TRUE(env().RunUntil([&] { return play->Messages().size() == 1; }));
}

TEST_F(ScreensTest, NightEndingSendsTheEjectedPlayerBackToTheTopScreen) {
    EnterRoom();
    auto* bonfire =
        engine::GameObject::Find("Bonfire")->GetComponent<TarnSystem::TarnItemBonfire>();
    controller->SetSkyState(TarnSystem::SkyState::Night, false);
    bonfire->SetStoke(0.0f);  // the next tick puts the fire at its minimum
    // Out after a minute at the minimum, the ending ten seconds later: alone in the room, this
    // client is the one the room server names.
    ASSERT_TRUE(env().RunUntil([&] { return Displayed("TopUI"); }, 120, 0.25f));
    EXPECT_EQ(Access::M().GetPlayerId(), std::nullopt);
    EXPECT_TRUE(env().log().Contains(engine::LogLevel::Info, "vivox leaved."));
    EXPECT_EQ(env().SentCount(Ids::GetForceEjectPlayerId), 1u);
}

TEST_F(ScreensTest, QuittingInARoomLeavesItWithoutTouchingWhatIsGone) {
    EnterRoom();
    Say("bye", true);
    ASSERT_TRUE(env().RunUntil([&] { return play->Messages().size() == 1; }));
    OpenMenu();
    // The app's end with the menu shown: every object is torn down; the play screen's disable
    // step runs the exit and the menu's pending wait ends with it.
    engine::Scene::Active().Clear();
    Frames(5);
    ASSERT_TRUE(env().RunUntil([&] { return !Access::M().GetPlayerId(); }));
    EXPECT_TRUE(env().log().Contains(engine::LogLevel::Info, "vivox leaved."));
    controller = nullptr;
    play = nullptr;
    menu = nullptr;
    Frames(5);
}

// The room server goes away mid-visit: the play screen says so in a message box, a send made
// meanwhile is refused with a line rather than vanishing, and the box's OK takes the user
// out of the room as the exit does; the loss is the one error line.
TEST_F(ScreensTest, LostRoomIsToldAndTakesTheUserOut) {
    EnterRoom();
    env().server().Stop();
    ASSERT_TRUE(env().RunUntil([&] { return Box() != nullptr; }, 60));
    EXPECT_TRUE(Access::M().IsConnectionLost());
    auto box = Box()->GetComponent<engine::UIDocument>()->rootVisualElement();
    EXPECT_EQ(box->Q<engine::Label>("LabelTitle")->text, "通信エラー");
    EXPECT_EQ(box->Q<engine::Label>("LabelMessage")->text,
              "サーバーとの接続が切れました。\r\nルームから退出します。");
    EXPECT_TRUE(Displayed("PlayUI"));

    // The box is modal; a send from elsewhere meanwhile (the bonfire's stoke) is refused.
    Access::M().SendStoke(0.4f);
    Frames(5);
    EXPECT_TRUE(env().log().Contains(
        engine::LogLevel::Warning,
        "LocationClient: サーバーとの接続が切れているため送信しません: StokeAsync"));

    Answer("Button1");
    ASSERT_TRUE(env().RunUntil([&] { return Displayed("TopUI"); }));
    EXPECT_FALSE(Displayed("PlayUI"));
    EXPECT_EQ(Box(), nullptr);
    EXPECT_EQ(Access::M().GetPlayerId(), std::nullopt);
    EXPECT_TRUE(env().log().Contains(engine::LogLevel::Info, "vivox leaved."));
    std::size_t lost = 0, leaveFailed = 0;
    for (const auto& entry : env().log().Entries()) {
        if (entry.level != engine::LogLevel::Error) continue;
        lost += entry.message.rfind("LocationClient: サーバーとの接続が切れました: ", 0) == 0;
        leaveFailed += entry.message.rfind("LocationClient: サーバーからの切断に失敗", 0) == 0;
    }
    EXPECT_EQ(lost, 1u);
    EXPECT_EQ(leaveFailed, 0u);
}

}  // namespace
