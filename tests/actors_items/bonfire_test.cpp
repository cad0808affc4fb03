// The bonfire: its approach pose, the burn-down, stokes from the avatar and the room, going out
// at night and the ending, with the screens stood in for and the room on the real room server.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "actors/TarnItemBonfire.h"
#include "engine/Particles.h"
#include "item_test_scene.h"
#include "protocol/ILocationHub.h"
#include "session_access.h"

namespace TarnSystem {

class TarnItemBonfireTestAccess {
  public:
    using FireState = TarnItemBonfire::FireState;
    static FireState State(const TarnItemBonfire& b) { return b._fireState; }
    static float Timer(const TarnItemBonfire& b) { return b._timer; }
    static const std::optional<std::string>& EjectId(const TarnItemBonfire& b) {
        return b._forceEjectPlayerId;
    }
    static engine::ParticleSystem* Fire(const TarnItemBonfire& b) { return b._fire.get(); }
};

}  // namespace TarnSystem

namespace {

using namespace engine;
using namespace hollowfen::test;
using TarnSystem::SkyState;
using TarnSystem::TarnItemBonfire;
using Access = TarnSystem::TarnItemBonfireTestAccess;
using FireState = TarnItemBonfire::FireState;
using TarnShared::Location::MethodIds::GetForceEjectPlayerId;

// The screens stood in for: the sky, a white-out ramp of `rampSteps` steps, the exit.
class TestBonfire : public TarnItemBonfire {
  public:
    SkyState sky = SkyState::Noon;
    int rampSteps = 3;
    int whiteout = 0;  // 0 normal .. rampSteps full
    int raiseCalls = 0;
    int exits = 0;

  protected:
    SkyState ReadSkyState() override { return sky; }
    bool UpdateWhiteout(bool bRaise) override {
        if (bRaise) {
            ++raiseCalls;
            whiteout = std::min(whiteout + 1, rampSteps);
            return whiteout == rampSteps;
        }
        whiteout = std::max(whiteout - 1, 0);
        return whiteout == 0;
    }
    void ExitRoom() override { ++exits; }
};

class Bonfire : public ItemsTest {
  protected:
    void SetUp() override {
        ItemsTest::SetUp();
        GameObject* object = GameObject::Create("Bonfire");
        flame_ = GameObject::Create("Flame", object->transform())->AddComponent<ParticleSystem>();
        bonfire_ = object->AddComponent<TestBonfire>();
        loop_.RunFrame(kFrame);  // start-up
    }

    // Burns down to the minimum (about 250 s) at eight frames a second.
    void BurnDown() {
        ASSERT_TRUE(loop_.RunUntil([&] { return bonfire_->GetFlameSize() <= kMin; }, 3000, 0.125f));
    }
    // From a fire at the minimum under a night sky to the first frame of the ending.
    void ToFinished() {
        bonfire_->sky = SkyState::Night;
        ASSERT_TRUE(loop_.RunUntil([&] { return Access::State(*bonfire_) == FireState::Finished; },
                                   200, 0.5f));
    }
    float FlameScale() const { return flame_->transform()->localScale.y; }

    static constexpr float kMin = TarnItemBonfire::FIRE_MIN;
    ParticleSystem* flame_ = nullptr;
    TestBonfire* bonfire_ = nullptr;
};

TEST_F(Bonfire, ApproachPoseAndAnswers) {
    bonfire_->transform()->SetPositionAndRotation({1, 0, 2}, FromEuler(0, 90, 0));
    const Vector3 p = bonfire_->GetPosition();
    EXPECT_NEAR(p.x, 1.7f, 1e-5f);
    EXPECT_NEAR(p.z, 2.0f, 1e-5f);
    // The avatar stands in front of the fire and faces it.
    const Vector3 facing = bonfire_->GetRotation() * kForward;
    EXPECT_NEAR(facing.x, -1.0f, 1e-5f);
    EXPECT_NEAR(facing.z, 0.0f, 1e-5f);
    EXPECT_EQ(bonfire_->GetItemType(), TarnSystem::TarnItem::ItemType::BONFIRE);
    EXPECT_EQ(bonfire_->GetAction(), TarnSystem::TarnAnimController::ActionDef::STOKE);
}

TEST_F(Bonfire, BurnsDownOneTickPerEighthOfASecondAndStaysLitByDay) {
    EXPECT_EQ(Access::Fire(*bonfire_), flame_);
    EXPECT_FLOAT_EQ(bonfire_->GetFlameSize(), TarnItemBonfire::FIRE_INIT);
    EXPECT_EQ(flame_->transform()->localScale, Vector3(0.4f, 0.2f, 0.4f));

    const float before = bonfire_->GetFlameSize();
    RunSeconds(1.0, 0.125f);  // eight ticks
    EXPECT_NEAR(bonfire_->GetFlameSize(), before - 8 * 0.0001f, 1e-6f);
    EXPECT_FLOAT_EQ(FlameScale(), bonfire_->GetFlameSize());

    // Long frames still decay once per frame; the rest of the time builds up in the timer.
    const float atLongFrames = bonfire_->GetFlameSize();
    loop_.RunFrames(4, 1.0f);
    EXPECT_NEAR(bonfire_->GetFlameSize(), atLongFrames - 4 * 0.0001f, 1e-6f);
    EXPECT_GT(Access::Timer(*bonfire_), 3.0f);

    // With a day sky the fire rests at the minimum for good.
    BurnDown();
    RunSeconds(120, 0.5f);
    EXPECT_FLOAT_EQ(bonfire_->GetFlameSize(), kMin);
    EXPECT_EQ(Access::State(*bonfire_), FireState::Burning);
    EXPECT_TRUE(flame_->isPlaying());

    // Night falls: the next tick starts the wait before the fire goes out.
    bonfire_->sky = SkyState::Night;
    RunSeconds(0.25, 0.125f);
    EXPECT_EQ(Access::State(*bonfire_), FireState::WaitingBeforeExtinguish);
}

TEST_F(Bonfire, SetStokeTakesTheRoomsSizeAsItIs) {
    struct Case {
        float size;
        float afterOneTick;
    };
    const std::vector<Case> cases = {
        {0.9f, 0.8999f},  // above the stoke cap: not clamped
        {0.0f, kMin},     // the next tick lifts it to the minimum
        {0.3f, 0.2999f},
    };
    for (const Case& c : cases) {
        bonfire_->SetStoke(c.size);
        EXPECT_FLOAT_EQ(bonfire_->GetFlameSize(), c.size);
        EXPECT_EQ(Access::State(*bonfire_), FireState::Burning);
        RunSeconds(0.125, 0.125f);
        EXPECT_NEAR(bonfire_->GetFlameSize(), c.afterOneTick, 1e-6f);
    }

    // Sizes from other players that are not numbers are dropped.
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        const float before = bonfire_->GetFlameSize();
        bonfire_->SetStoke(bad);
        EXPECT_FLOAT_EQ(bonfire_->GetFlameSize(), before);
    }
}

TEST_F(Bonfire, GoesOutAtNightAndEveryEndingWaitsForARoom) {
    BurnDown();
    bonfire_->sky = SkyState::Night;
    RunSeconds(0.125, 0.125f);
    ASSERT_EQ(Access::State(*bonfire_), FireState::WaitingBeforeExtinguish);

    RunSeconds(59.5, 0.5f);
    EXPECT_EQ(Access::State(*bonfire_), FireState::WaitingBeforeExtinguish);
    EXPECT_TRUE(flame_->isPlaying());
    RunSeconds(1.0, 0.5f);
    EXPECT_EQ(Access::State(*bonfire_), FireState::WaitingBeforeEvent);
    EXPECT_EQ(bonfire_->GetFlameSize(), 0.0f);
    EXPECT_EQ(FlameScale(), 0.0f);
    EXPECT_FALSE(flame_->isPlaying());

    RunSeconds(10.0, 0.5f);
    EXPECT_EQ(Access::State(*bonfire_), FireState::Finished);

    // Without a joined room nobody is named: the ending never gets to the white-out.
    RunSeconds(5.0, 0.5f);
    EXPECT_EQ(Access::State(*bonfire_), FireState::Finished);
    EXPECT_FALSE(Access::EjectId(*bonfire_));
    EXPECT_EQ(bonfire_->raiseCalls, 0);
    EXPECT_FALSE(log_.ContainsSubstring(LogLevel::Info, "Eject:["));
}

TEST_F(Bonfire, StokeDelayGrowsTheFlameAndTellsTheRoom) {
    RealRoom room(loop_);
    room.JoinAsSession();

    bonfire_->SetStoke(0.4f);
    bonfire_->Stoke();
    RunSeconds(1.9);
    EXPECT_LT(bonfire_->GetFlameSize(), 0.4f);
    EXPECT_FALSE(log_.Contains(LogLevel::Info, "焚べられた"));
    ASSERT_TRUE(
        loop_.RunUntil([&] { return log_.Contains(LogLevel::Info, "焚べられた"); }, 12, kFrame));
    // Capped at the maximum, not 0.6 less a few ticks.
    EXPECT_FLOAT_EQ(bonfire_->GetFlameSize(), TarnItemBonfire::FIRE_MAX);
    ASSERT_TRUE(RunUntil(loop_, [&] { return !room.receiver.Of("OnStoke").empty(); }));
    EXPECT_FLOAT_EQ(room.receiver.Of("OnStoke").front().number, TarnItemBonfire::FIRE_MAX);
}

TEST_F(Bonfire, StokeWhileWaitingToGoOutKeepsTheTimer) {
    BurnDown();
    bonfire_->sky = SkyState::Night;
    RunSeconds(30.125, 0.125f);
    ASSERT_EQ(Access::State(*bonfire_), FireState::WaitingBeforeExtinguish);
    const float timer = Access::Timer(*bonfire_);
    EXPECT_NEAR(timer, 30.0f, 0.2f);

    bonfire_->Stoke();
    loop_.RunUntil([&] { return log_.Contains(LogLevel::Info, "焚べられた"); }, 100, 0.125f);
    EXPECT_EQ(Access::State(*bonfire_), FireState::Burning);
    EXPECT_NEAR(bonfire_->GetFlameSize(), kMin + 0.2f, 1e-6f);
    EXPECT_TRUE(flame_->isPlaying());  // it never stopped

    // The 30 s left in the timer decay one tick in every frame until they are used up.
    const float size = bonfire_->GetFlameSize();
    loop_.RunFrames(10, kFrame);
    EXPECT_NEAR(bonfire_->GetFlameSize(), size - 10 * 0.0001f, 1e-6f);
}

TEST_F(Bonfire, EndingEjectsTheNamedLocalPlayerOnceAndStartsOver) {
    RealRoom room(loop_);
    room.JoinAsSession();
    BurnDown();
    ToFinished();

    // One question at a time, however many frames the answer takes; alone in the room, the
    // local player is the one named.
    ASSERT_TRUE(RunUntil(loop_, [&] { return Access::EjectId(*bonfire_).has_value(); }));
    EXPECT_EQ(room.RequestCount(GetForceEjectPlayerId), 1);
    EXPECT_EQ(*Access::EjectId(*bonfire_), room.playerId);

    // The white-out rises one step a frame; from full strength the line is logged and the
    // exit asked for once, while it lowers again.
    ASSERT_TRUE(loop_.RunUntil([&] { return bonfire_->bRaiseMax; }, 10, kFrame));
    EXPECT_EQ(bonfire_->raiseCalls, bonfire_->rampSteps);
    ASSERT_TRUE(loop_.RunUntil(
        [&] { return Access::State(*bonfire_) == FireState::WaitingBeforeEvent; }, 10, kFrame));
    const std::string line = "Eject:[" + room.playerId + "], playId:[" + room.playerId + "]";
    EXPECT_EQ(log_.Count(LogLevel::Info, line), static_cast<std::size_t>(bonfire_->rampSteps));
    EXPECT_EQ(bonfire_->exits, 1);
    EXPECT_EQ(bonfire_->whiteout, 0);
    EXPECT_FALSE(bonfire_->bRaiseMax);
    EXPECT_FALSE(Access::EjectId(*bonfire_));

    // Ten seconds later the next ending asks again.
    RunSeconds(9.5, 0.5f);
    EXPECT_EQ(Access::State(*bonfire_), FireState::WaitingBeforeEvent);
    EXPECT_EQ(room.RequestCount(GetForceEjectPlayerId), 1);
    ASSERT_TRUE(RunUntil(loop_, [&] { return Access::EjectId(*bonfire_).has_value(); }));
    EXPECT_EQ(room.RequestCount(GetForceEjectPlayerId), 2);
}

TEST_F(Bonfire, EndingOfAnotherPlayerOnlyLogs) {
    RealRoom room(loop_);
    room.JoinAsSession();
    // The session's own player id differs from the one the server names.
    JoinSession(room.hub, std::string("someone-else"), room.roomId);
    BurnDown();
    ToFinished();
    ASSERT_TRUE(loop_.RunRealTimeUntil(
        [&] { return Access::State(*bonfire_) == FireState::WaitingBeforeEvent; }, 30, 240.0f));
    EXPECT_TRUE(
        log_.Contains(LogLevel::Info, "Eject:[" + room.playerId + "], playId:[someone-else]"));
    EXPECT_EQ(bonfire_->exits, 0);
}

TEST_F(Bonfire, StokeDuringTheEndingKeepsItsProgress) {
    RealRoom room(loop_);
    room.JoinAsSession();
    BurnDown();
    ToFinished();
    ASSERT_TRUE(RunUntil(loop_, [&] { return Access::EjectId(*bonfire_).has_value(); }));
    ASSERT_TRUE(loop_.RunUntil([&] { return bonfire_->bRaiseMax; }, 10, kFrame));
    // The stoke lands in the middle of the lowering.
    loop_.RunFrame(kFrame);
    const int levelAtStoke = bonfire_->whiteout;
    bonfire_->SetStoke(0.0f);
    EXPECT_EQ(Access::State(*bonfire_), FireState::Burning);
    RunSeconds(1.0);
    EXPECT_EQ(bonfire_->whiteout, levelAtStoke);  // the light stays where it was
    EXPECT_TRUE(bonfire_->bRaiseMax);
    EXPECT_EQ(Access::EjectId(*bonfire_), room.playerId);

    // The next time the fire is out, the ending goes on: no new question, no new rise.
    BurnDown();
    const int raises = bonfire_->raiseCalls;
    ToFinished();
    ASSERT_TRUE(loop_.RunUntil(
        [&] { return Access::State(*bonfire_) == FireState::WaitingBeforeEvent; }, 10, kFrame));
    EXPECT_EQ(room.RequestCount(GetForceEjectPlayerId), 1);
    EXPECT_EQ(bonfire_->raiseCalls, raises);
    EXPECT_EQ(bonfire_->whiteout, 0);
}

TEST_F(Bonfire, LateAnswerDoesNotPutARelitFireBackIntoWaiting) {
    RealRoom room(loop_);
    room.JoinAsSession();
    // The room server's answer is held on its way until the stoke is in: however fast it comes
    // back, the stoke arrives while the question is out.
    auto hub = TarnSystem::TarnAvatarsManagerTestAccess::CountReports();
    CompletionSource<void> answer;
    hub->holdEjection = answer;
    BurnDown();
    ToFinished();
    // The frame that reached Finished sent the question.
    ASSERT_TRUE(RunUntil(loop_, [&] { return room.RequestCount(GetForceEjectPlayerId) == 1; }));
    loop_.RunFrame(kFrame);
    ASSERT_FALSE(Access::EjectId(*bonfire_));
    bonfire_->SetStoke(0.3f);
    answer.SetResult();
    ASSERT_TRUE(RunUntil(loop_, [&] { return Access::EjectId(*bonfire_).has_value(); }));
    RunSeconds(1.0);
    EXPECT_EQ(Access::State(*bonfire_), FireState::Burning);
    EXPECT_EQ(bonfire_->raiseCalls, 0);
    EXPECT_GT(bonfire_->GetFlameSize(), 0.29f);
    EXPECT_EQ(room.RequestCount(GetForceEjectPlayerId), 1);
}

}  // namespace
