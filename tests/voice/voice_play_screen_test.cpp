// The play screen's own voice component against the real voice server: the activation signs in
// and joins the room's channels, and quitting while in them leaves them although the screen,
// the voice component and the controller are gone before the leave answers.
#include <gtest/gtest.h>

#include "engine/Scene.h"
#include "session_access.h"
#include "ui/TarnUIController.h"
#include "ui/TarniUIViewPlay.h"
#include "voice_env.h"

namespace {

using namespace hollowfen::test;
using Access = TarnSystem::TarnAvatarsManagerTestAccess;
using State = TarnSystem::VivoxVoiceManager::ChatState;

TEST(PlayScreenVoice, QuittingInTheChannelsLeavesThemAfterTheScreenIsGone) {
    VoiceTestEnv env(VoiceTestEnv::SceneVoice::PlayScreen);
    auto* controller =
        engine::GameObject::Find("TarnUIController")->GetComponent<TarnSystem::TarnUIController>();
    auto* play = dynamic_cast<TarnSystem::TarniUIViewPlay*>(controller->GetTarnUI("PlayUI"));
    ASSERT_NE(play, nullptr);
    TarnSystem::VivoxVoiceManager* voice = play->GetVivoxManager();
    ASSERT_TRUE(env.RunUntil([&] { return voice->IsInitialized(); }));

    env.Enter("Camp", "Ann");
    auto show = controller->OnChangeUI("PlayUI");
    env.Await(show, 240);
    ASSERT_EQ(voice->GetChatState(), State::Chat3DIn);
    EXPECT_TRUE(env.log().Contains(engine::LogLevel::Info, "vivox joined."));
    EXPECT_TRUE(voice->voiceClient->InputMuted());
    const auto client = voice->voiceClient;
    ASSERT_EQ(client->JoinedChannels().size(), 2u);

    // The app's end: the play screen's disable step starts the exit, whose leave is still out
    // when every object is gone.
    engine::Scene::Active().Clear();
    EXPECT_FALSE(env.log().Contains(engine::LogLevel::Info, "vivox leaved."));
    ASSERT_TRUE(
        env.RunUntil([&] { return env.log().Contains(engine::LogLevel::Info, "vivox leaved."); }));
    ASSERT_TRUE(env.RunUntil([&] { return !Access::M().GetPlayerId(); }));
    EXPECT_TRUE(env.RunUntil([&] { return client->JoinedChannels().empty(); }));
    env.room().RunFor(0.5);
}

}  // namespace
