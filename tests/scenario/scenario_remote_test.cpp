// Another player in the room, driven by a scripted peer on the same room server: its avatar
// comes, moves, sits, turns its head, carries firewood and goes; and the head light as the room
// sees it.
#include <gtest/gtest.h>

#include <cmath>

#include "actors/TarnAvatarRemote.h"
#include "actors/TarnItemChair.h"
#include "actors/TarnItemWoods.h"
#include "app/scene/CampScene.h"
#include "engine/Humanoid.h"
#include "engine/Light.h"
#include "engine/Rendering.h"
#include "engine/physics/Physics.h"
#include "scenario_support.h"

namespace {

using namespace hollowfen::test;
using hollowfen::scene::CampLayout;
using TarnShared::Location::FaceAngle;
using TarnShared::Location::ItemLocation;
using TarnShared::Location::ItemState;
using TarnShared::Location::Location;
using TarnSystem::TarnAvatarRemote;
using TarnSystem::TarnItem;

Location At(engine::Vector3 p, float yaw, Action action) {
    Location l;
    l.PositionX = p.x;
    l.PositionY = p.y;
    l.PositionZ = p.z;
    l.RotationY = yaw;
    l.MoveSpeed = static_cast<float>(static_cast<int>(action));
    l.Name = "Bob";
    l.Avatar = kAvatar;
    return l;
}

ItemLocation Wood(const char* name, ItemState state) {
    ItemLocation item;
    item.Name = name;
    item.State = static_cast<std::int32_t>(state);
    return item;
}

class ScenarioRemote : public Scenario {
  protected:
    void SetUp() override {
        Scenario::SetUp();
        peer = env.JoinPeer();
    }
    // The peer's report, waited for until the client has applied it.
    void Report(const Location& l) {
        env.Call(peer->hub->UpdateLocationAsync(l));
        ASSERT_TRUE(env.RunUntil([&] {
            engine::GameObject* o = Access::M().GetPlayer(peer->playerId);
            if (!o) return false;
            // (A new avatar is put on the walkable surface under the reported point.)
            engine::Vector3 p = o->transform()->position();
            return std::fabs(p.x - l.PositionX) < 1e-4f && std::fabs(p.z - l.PositionZ) < 1e-4f;
        }));
        env.RunFor(2 * kFrame);
    }
    TarnAvatarRemote* Remote() {
        engine::GameObject* o = Access::M().GetPlayer(peer->playerId);
        return o ? o->GetComponent<TarnAvatarRemote>() : nullptr;
    }
    std::unique_ptr<Peer> peer;
};

TEST_F(ScenarioRemote, APeersBroadcastsCreateMoveSeatTurnAndRemoveItsAvatar) {
    Report(At({3, 0, -1}, 90, Action::IDLE));
    TarnAvatarRemote* remote = Remote();
    ASSERT_NE(remote, nullptr);
    EXPECT_NEAR(remote->transform()->eulerAngles().y, 90.0f, 1e-3f);
    // Five metres at once: no smoothing between reports.
    env.Call(peer->hub->UpdateLocationAsync(At({8, 0, -1}, 90, Action::WALK)));
    ASSERT_TRUE(env.RunUntil([&] { return remote->transform()->position().x > 7.9f; }));
    EXPECT_EQ(remote->transform()->position().x, 8.0f);

    // Sitting down on the second chair occupies it: a tap on it does nothing here.
    engine::GameObject* chairObject = engine::GameObject::Find(CampLayout::kChairs[1]);
    auto* chair = chairObject->GetComponent<TarnSystem::TarnItemChair>();
    Report(At(chair->GetPosition(), CampLayout::kChairYaws[1], Action::SIT));
    EXPECT_EQ(remote->_animCtrl._action, Action::SIT);
    EXPECT_TRUE(chair->IsOccupied());
    Tap(env, CampLayout::kChairSeats[1] + engine::Vector3(0, 0.05f, 0));
    env.RunFor(0.5);
    EXPECT_EQ(local->_item[TarnItem::ItemType::CHAIR]._state, TarnItem::ItemState::None);
    EXPECT_EQ(local->GetAction(), Action::IDLE);
    EXPECT_FALSE(local->_touchEffectPrefab->activeSelf());

    // Head turns of the seated avatar: half of the turn from its body, at most 45 degrees,
    // on the neck and again on the head; half the pitch on each.
    engine::Transform* neck = remote->_animator->GetBoneTransform(engine::HumanBodyBones::Neck);
    engine::Transform* head = remote->_animator->GetBoneTransform(engine::HumanBodyBones::Head);
    struct Turn {
        float fromBody, pitch, each, eachPitch;
    };
    for (const Turn& t :
         {Turn{90, 0, 22.5f, 0}, Turn{30, 0, 15, 0}, Turn{-90, 0, -22.5f, 0}, Turn{0, 20, 0, 10}}) {
        SCOPED_TRACE(t.fromBody);
        const float yaw = CampLayout::kChairYaws[1] + t.fromBody;
        env.Call(peer->hub->FaceAngleAsync(FaceAngle{peer->playerId, yaw, t.pitch}));
        ASSERT_TRUE(env.RunUntil([&] { return remote->_yaw == yaw && remote->_pitch == t.pitch; }));
        env.loop().RunFrame(kFrame);
        for (engine::Transform* bone : {neck, head}) {
            engine::Vector3 e = bone->localEulerAngles();
            EXPECT_NEAR(engine::DeltaAngle(0.0f, e.y), t.each, 0.05f);
            EXPECT_NEAR(engine::DeltaAngle(0.0f, e.x), t.eachPitch, 0.05f);
        }
    }
    // Ten seconds without a face angle: the head eases back to rest.
    env.RunFor(12);
    EXPECT_NEAR(remote->_pitch, 0.0f, 0.05f);

    // Standing up frees the chair; sitting again and leaving the room frees it too.
    Report(At(chair->GetPosition() + engine::Vector3(0, 0, 1), 0, Action::IDLE));
    EXPECT_FALSE(chair->IsOccupied());
    Report(At(chair->GetPosition(), CampLayout::kChairYaws[1], Action::SIT));
    EXPECT_TRUE(chair->IsOccupied());
    env.Call(peer->hub->LeaveAsync());
    ASSERT_TRUE(env.RunUntil([&] { return Access::M().GetPlayer(peer->playerId) == nullptr; }));
    env.RunFor(2 * kFrame);
    EXPECT_EQ(engine::GameObject::Find(peer->playerId), nullptr);
    EXPECT_FALSE(chair->IsOccupied());
}

TEST_F(ScenarioRemote, FirewoodInAPeersHandFollowsTheRoomAndOutlivesItsHolder) {
    Report(At({1, 0, 0}, 0, Action::IDLE));
    TarnAvatarRemote* remote = Remote();
    engine::Transform* hand =
        remote->_animator->GetBoneTransform(engine::HumanBodyBones::RightHand);

    // A put-down that arrives before the pick-up has finished wins: the log ends on the ground.
    engine::GameObject* first = engine::GameObject::Find(CampLayout::kFirewood[0]);
    env.Call(peer->hub->ItemLocationAsync(Wood(CampLayout::kFirewood[0], ItemState::Pickup)));
    env.Call(peer->hub->ItemLocationAsync(Wood(CampLayout::kFirewood[0], ItemState::Release)));
    env.RunFor(2.0);
    EXPECT_NE(first->transform()->parent(), hand);
    EXPECT_TRUE(first->GetComponent<engine::CapsuleCollider>()->enabled());

    // A log in the peer's hand goes back to its place when the peer's avatar goes.
    engine::GameObject* log = engine::GameObject::Find(CampLayout::kFirewood[1]);
    const engine::Vector3 firstPlace = log->transform()->position();
    env.Call(peer->hub->ItemLocationAsync(Wood(CampLayout::kFirewood[1], ItemState::Pickup)));
    ASSERT_TRUE(env.RunUntil([&] { return log->transform()->parent() == hand; }));
    env.Call(peer->hub->LeaveAsync());
    ASSERT_TRUE(env.RunUntil([&] { return Access::M().GetPlayer(peer->playerId) == nullptr; }));
    env.RunFor(0.5);
    ASSERT_NE(engine::GameObject::Find(CampLayout::kFirewood[1]), nullptr);
    EXPECT_EQ(log->transform()->parent(), nullptr);
    EXPECT_LT(glm::length(log->transform()->position() - firstPlace), 0.05f);
    EXPECT_TRUE(log->GetComponent<engine::MeshRenderer>()->enabled());
}

bool LightsAre(const std::vector<engine::Light*>& lights, bool on, const glm::vec4& colour) {
    for (auto* light : lights)
        if (light->enabled() != on || light->color != colour) return false;
    return true;
}

TEST_F(ScenarioRemote, TheHeadLightModesAsTheRoomSeesThem) {
    Report(At({1, 0, 0}, 0, Action::IDLE));
    auto lightsOf = [](engine::GameObject* avatar) {
        return avatar->GetComponentsInChildren<engine::Light>(true);
    };
    ASSERT_FALSE(lightsOf(avatar).empty());
    for (auto* light : lightsOf(avatar)) EXPECT_FALSE(light->enabled());

    struct Mode {
        int mode;
        bool on;
        glm::vec4 colour;
    };
    const glm::vec4 warm{1.0f, 0.8f, 0.6f, 1.0f}, white{1.0f, 1.0f, 1.0f, 1.0f};
    std::size_t seen = 0;
    for (const Mode& m : {Mode{1, true, warm}, Mode{2, true, white}, Mode{0, false, white},
                          Mode{3, false, white}}) {
        SCOPED_TRACE(m.mode);
        // The play screen's light button only asks; the room's answer switches the light.
        Access::M().Light(m.mode);
        ASSERT_TRUE(env.RunUntil([&] { return peer->Of("OnLight").size() > seen; }));
        seen = peer->Of("OnLight").size();
        EXPECT_EQ(peer->Of("OnLight").back().playerId, std::optional<std::string>(id));
        EXPECT_EQ(peer->Of("OnLight").back().integer, m.mode);
        // The same broadcast reaches this client on its own stream, maybe a little later.
        if (m.mode != 3) {
            EXPECT_TRUE(env.RunUntil([&] { return LightsAre(lightsOf(avatar), m.on, m.colour); }));
        }
        for (auto* light : lightsOf(avatar)) {
            EXPECT_EQ(light->enabled(), m.on);
            EXPECT_EQ(light->color, m.colour);
        }
    }
    // The peer's own light on its avatar here.
    env.Call(peer->hub->LightAsync(1));
    ASSERT_TRUE(env.RunUntil([&] {
        auto lights = lightsOf(Remote()->gameObject());
        return !lights.empty() && lights[0]->enabled();
    }));
    EXPECT_EQ(lightsOf(Remote()->gameObject())[0]->color, warm);
    // Mode 3 reached this client before the peer's light did, and left its lights as they were.
    EXPECT_TRUE(LightsAre(lightsOf(avatar), false, white));
}

}  // namespace
