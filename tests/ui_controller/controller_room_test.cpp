// The UI controller of the camp scene against the real room server: the room connect with its
// caption and camera switch, a connect that yields no avatar, the sky sent to the room, the
// teardown's leave, and the bonfire's night ending through the real sun, room and session.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "actors/TarnCamera.h"
#include "actors/TarnCameraFps.h"
#include "actors/TarnItemBonfire.h"
#include "engine/Camera.h"
#include "engine/audio/AudioSource.h"
#include "room_test_env.h"
#include "ui/TarnUIController.h"
#include "ui_access.h"

namespace {

using namespace hollowfen::test;
using engine::GameObject;
using engine::LogLevel;
using TarnSystem::SkyState;
using TarnSystem::TarnUIController;
using Session = TarnSystem::TarnAvatarsManagerTestAccess;
namespace Ids = TarnShared::Location::MethodIds;

class ControllerRoomTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ui = &TarnSystem::TarnUITestAccess::Rebind();
        controller = ui->Controller();
        ASSERT_NE(controller, nullptr);
        listener = ui->AddProgressListener([this](bool started, const std::string& caption) {
            captions.push_back(started ? caption : "end");
        });
    }
    void TearDown() override { ui->RemoveProgressListener(listener); }

    engine::Camera* Top() {
        return GameObject::Find("Main Camera")->GetComponent<engine::Camera>();
    }
    engine::Camera* Fps() { return GameObject::Find("FpsCamera")->GetComponent<engine::Camera>(); }
    TarnSystem::TarnCameraFps* CameraFps() { return controller->GetCameraFps(); }

    RoomTestEnv env;
    TarnSystem::TarnUI* ui = nullptr;
    TarnUIController* controller = nullptr;
    std::vector<std::string> captions;
    int listener = 0;
};

TEST_F(ControllerRoomTest, RoomConnectRunsOnAndSwitchesToTheFirstPersonView) {
    env.PutAvatar(kAvatar);
    controller->ConnectAvatarServer(kAvatar, "Camp", "Ann");
    // It returns at once, with the caption up.
    EXPECT_EQ(captions, std::vector<std::string>{"Connect\r\nLocation Hub"});
    EXPECT_FALSE(Session::M().GetPlayerId());
    ASSERT_TRUE(env.RunUntil([&] { return Fps()->enabled(); }));

    GameObject* local = Session::M().GetLocalPlayer();
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(captions, (std::vector<std::string>{"Connect\r\nLocation Hub", "end"}));
    EXPECT_TRUE(env.log().Contains(LogLevel::Info, "カメラ初期化(FPS)"));
    EXPECT_FALSE(Top()->enabled());
    EXPECT_EQ(CameraFps()->_target.get(), local);
    EXPECT_TRUE(Fps()->GetComponent<engine::AudioListener>()->enabled());
    EXPECT_FALSE(Top()->GetComponent<engine::AudioListener>()->enabled());
    // The avatar stands at the starting point, where the scene puts it.
    EXPECT_LT(glm::distance(local->transform()->position(),
                            GameObject::Find("StartPoint")->transform()->position()),
              0.5f);

    // The sky goes to the room when asked to: a peer hears it.
    auto peer = env.JoinPeer();
    ui->SetSkyState(SkyState::Night, true);
    ASSERT_TRUE(env.RunUntil([&] { return !peer->Of("OnSkyState").empty(); }));
    EXPECT_EQ(peer->Of("OnSkyState").back().integer, 4);
    ui->SetSkyState(SkyState::Dusk, false);
    env.RunFor(0.5);
    EXPECT_EQ(peer->Of("OnSkyState").size(), 1u);

    // The controller's teardown leaves the room (the play screen going with it leaves too).
    engine::Destroy(controller->gameObject());
    ASSERT_TRUE(env.RunUntil([&] { return env.SentCount(Ids::LeaveAsync) >= 1; }));
}

TEST_F(ControllerRoomTest, ARoomConnectWithoutAnAvatarOnlyEndsItsCaption) {
    // Nothing listens there: the connect comes back with no avatar.
    Session::M().SetServerUrl("https://127.0.0.1:1");
    env.PutAvatar(kAvatar);
    auto* orbit = Top()->GetComponent<TarnSystem::TarnCamera>();
    controller->ConnectAvatarServer(kAvatar, "Camp", "Ann");
    ASSERT_TRUE(env.RunUntil([&] { return captions.size() == 2; }, 120));
    EXPECT_EQ(captions.back(), "end");
    env.RunFor(0.25);
    EXPECT_TRUE(Top()->enabled());
    EXPECT_FALSE(Fps()->enabled());
    EXPECT_EQ(CameraFps()->_target.get(), nullptr);
    EXPECT_EQ(orbit->_target.get(), nullptr);
    EXPECT_FALSE(env.log().Contains(LogLevel::Info, "カメラ初期化(FPS)"));
    EXPECT_EQ(Session::M().GetLocalPlayer(), nullptr);
}

TEST_F(ControllerRoomTest, BonfireEndingWhitesOutEjectsTheLocalPlayerOnceAndClears) {
    GameObject* local = env.Connect();
    ASSERT_NE(local, nullptr);
    const std::string id = *Session::M().GetPlayerId();
    engine::Light* sun = controller->_directionalLight.get();
    ASSERT_NE(sun, nullptr);
    auto* bonfire = GameObject::Find("Bonfire")->GetComponent<TarnSystem::TarnItemBonfire>();

    // Night, read by the fire through the facade, and a fire burnt down.
    controller->SetSkyState(SkyState::Night, false);
    bonfire->SetStoke(TarnSystem::TarnItemBonfire::FIRE_MIN);
    std::vector<float> intensities;
    bool left = false;
    const int frames = env.loop().AddSystem(engine::FramePhase::Late, [&] {
        intensities.push_back(sun->intensity);
        if (!left && !Session::M().GetPlayerId()) left = true;
    });
    // The room's answer is held until the question is out and then let through between frames:
    // an answer quick enough to beat the await would resume the step inside the asking frame
    // and shift the ramp by a frame.
    auto hub = Session::CountReports();
    engine::CompletionSource<void> gate;
    hub->holdEjection = gate;
    // 60 s until it goes out, 10 s until the ending, then 3 s of white-out each way.
    ASSERT_TRUE(
        env.RunUntil([&] { return env.SentCount(Ids::GetForceEjectPlayerId) == 1; }, 120, 0.5f));
    gate.SetResult();
    ASSERT_TRUE(env.RunUntil([&] { return left; }, 120, 0.5f));
    ASSERT_TRUE(env.RunUntil(
        [&] { return intensities.back() == TarnUIController::NORMAL_INTENSITY; }, 60, 0.5f));
    env.loop().RemoveSystem(frames);

    // The white-out, frame by frame in half-second frames: the frame the room's answer arrives
    // takes two steps up (the answered step and the frame's own), the sixth step reaches full
    // strength and the same step lowers again once the exit is asked for; then down to rest.
    const auto first = std::find_if(intensities.begin(), intensities.end(),
                                    [](float v) { return v > TarnUIController::NORMAL_INTENSITY; });
    std::vector<float> ramp(first, intensities.end());
    const float step = 9999.4f / 6.0f;
    const std::vector<float> expected = {
        0.6f + 2 * step,  0.6f + 3 * step,  0.6f + 4 * step,  0.6f + 5 * step,  10000 - step,
        10000 - 2 * step, 10000 - 3 * step, 10000 - 4 * step, 10000 - 5 * step, 0.6f};
    ASSERT_EQ(ramp.size(), expected.size()) << ::testing::PrintToString(ramp);
    for (std::size_t i = 0; i < ramp.size(); ++i) EXPECT_NEAR(ramp[i], expected[i], 0.05f) << i;
    EXPECT_EQ(env.SentCount(Ids::GetForceEjectPlayerId), 1u);
    EXPECT_EQ(env.log().Count(LogLevel::Info, "Eject:[" + id + "], playId:[" + id + "]"), 1u);
    ASSERT_TRUE(env.RunUntil([&] { return env.SentCount(Ids::LeaveAsync) == 1; }));
    EXPECT_EQ(Session::M().GetLocalPlayer(), nullptr);
    env.RunFor(2.0, 0.5f);
    EXPECT_EQ(env.SentCount(Ids::LeaveAsync), 1u);
    EXPECT_FLOAT_EQ(sun->intensity, TarnUIController::NORMAL_INTENSITY);
}

}  // namespace
