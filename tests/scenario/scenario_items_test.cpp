// The local avatar using the camp's items: sitting on a chair, and carrying firewood to the
// bonfire, with what the room (a peer in it) sees of it.
#include <gtest/gtest.h>

#include "actors/TarnItemBonfire.h"
#include "actors/TarnItemChair.h"
#include "actors/TarnItemWoods.h"
#include "actors/TarnStateManager.h"
#include "app/scene/CampScene.h"
#include "engine/Humanoid.h"
#include "engine/Rendering.h"
#include "engine/physics/Physics.h"
#include "scenario_support.h"

namespace {

using namespace hollowfen::test;
using hollowfen::scene::CampLayout;
using TarnShared::Location::ItemLocation;
using TarnShared::Location::ItemState;
using TarnSystem::TarnItem;
namespace Ids = TarnShared::Location::MethodIds;

using ScenarioItems = Scenario;

TEST_F(ScenarioItems, ATapOnAChairWalksThereAndSits) {
    engine::GameObject* chair = engine::GameObject::Find(CampLayout::kChairs[0]);
    auto* item = chair->GetComponent<TarnSystem::TarnItemChair>();
    Tap(env, CampLayout::kChairSeats[0] + engine::Vector3(0, 0.05f, 0));
    EXPECT_TRUE(env.log().Contains(engine::LogLevel::Info, "座る椅子の選択状態"));
    EXPECT_EQ(local->_item[TarnItem::ItemType::CHAIR]._state, TarnItem::ItemState::Move);
    ASSERT_TRUE(RunUntilAction(Action::SIT));
    EXPECT_TRUE(env.log().Contains(engine::LogLevel::Info, "椅子に座る"));
    EXPECT_EQ(local->_item[TarnItem::ItemType::CHAIR]._state, TarnItem::ItemState::Action);
    EXPECT_TRUE(TarnSystem::TarnStateManager::getInstance(local->_animator.get())->SitChair);
    // The approach moves end on the chair's own pose within 101 frames.
    env.RunFor(101 * kFrame);
    EXPECT_LT(glm::length(Position() - item->GetPosition()), 1e-4f);
    EXPECT_LT(engine::AngleBetween(avatar->transform()->rotation(), item->GetRotation()), 0.01f);
    for (int i = 0; i < 5; ++i) env.SettledFrame(*hub);
    EXPECT_EQ(ActionsOf(Reports()).back(), Action::SIT);
    // Sitting stays put: no root motion, no reports while nothing changes.
    const std::size_t sitting = Reports().size();
    const engine::Vector3 seat = Position();
    for (int i = 0; i < 300; ++i) env.SettledFrame(*hub);
    EXPECT_EQ(Position(), seat);
    EXPECT_EQ(Reports().size(), sitting);

    // A tap elsewhere stands up and lets the chair go.
    Tap(env, CampLayout::kStartPoint);
    ASSERT_TRUE(env.RunUntil([&] { return local->GetAction() == Action::WALK; }));
    EXPECT_TRUE(env.log().Contains(engine::LogLevel::Info, "座っていた椅子を開放"));
    EXPECT_EQ(local->_item[TarnItem::ItemType::CHAIR]._state, TarnItem::ItemState::None);
    EXPECT_FALSE(TarnSystem::TarnStateManager::getInstance(local->_animator.get())->SitChair);
}

TEST_F(ScenarioItems, FirewoodIsCarriedToTheFireWhichGrowsAndTheLogComesBack) {
    auto peer = env.JoinPeer();
    engine::GameObject* log = engine::GameObject::Find(CampLayout::kFirewood[0]);
    auto* renderer = log->GetComponent<engine::MeshRenderer>();
    auto* bonfire =
        engine::GameObject::Find("Bonfire")->GetComponent<TarnSystem::TarnItemBonfire>();
    const engine::Vector3 firstPlace = log->transform()->position();

    // Targeted: the outline is added to the log's own material.
    Tap(env, firstPlace);
    EXPECT_EQ(renderer->sharedMaterials().size(), 2u);
    ASSERT_TRUE(env.RunUntil([&] {
        return local->_item[TarnItem::ItemType::WOODS]._state == TarnItem::ItemState::Action;
    }));
    EXPECT_EQ(local->GetAction(), Action::IDLE);  // the pick-up was reported once
    engine::Transform* hand = local->_animator->GetBoneTransform(engine::HumanBodyBones::RightHand);
    ASSERT_TRUE(env.RunUntil([&] { return log->transform()->parent() == hand; }));
    EXPECT_EQ(renderer->sharedMaterials().size(), 1u);
    EXPECT_TRUE(TarnSystem::TarnStateManager::getInstance(local->_animator.get())->HoldingItem);
    ASSERT_TRUE(env.RunUntil([&] {
        auto seen = ActionsOf(Reports());
        return std::find(seen.begin(), seen.end(), Action::PICKUP) != seen.end();
    }));

    // Carried to the fire.
    Tap(env, CampLayout::kBonfire + engine::Vector3(0, 0.3f, 0));
    ASSERT_TRUE(RunUntilAction(Action::STOKE));
    const float flameAtStoke = bonfire->GetFlameSize();
    const std::size_t stokesBefore = env.SentCount(Ids::StokeAsync);
    EXPECT_EQ(local->_item[TarnItem::ItemType::WOODS]._state, TarnItem::ItemState::None);
    EXPECT_FALSE(TarnSystem::TarnStateManager::getInstance(local->_animator.get())->HoldingItem);

    // After 2 s the flame grows by 0.2 (less what burnt meanwhile) and the room hears of it.
    env.RunFor(1.9);
    EXPECT_EQ(env.SentCount(Ids::StokeAsync), stokesBefore);
    ASSERT_TRUE(env.RunUntil([&] { return env.SentCount(Ids::StokeAsync) > stokesBefore; }));
    EXPECT_TRUE(env.log().Contains(engine::LogLevel::Info, "焚べられた"));
    const float sent = env.Sent<float>(Ids::StokeAsync).back();
    EXPECT_NEAR(sent, flameAtStoke + 0.2f, 0.003f);
    ASSERT_TRUE(env.RunUntil([&] { return !peer->Of("OnStoke").empty(); }));
    EXPECT_EQ(peer->Of("OnStoke").back().number, sent);

    // After 3 s in the hand the log is gone from it, hidden at its first place.
    ASSERT_TRUE(env.RunUntil([&] { return !renderer->enabled(); }));
    EXPECT_NE(log->transform()->parent(), hand);
    EXPECT_LT(glm::length(log->transform()->position() - firstPlace), 1e-4f);
    EXPECT_FALSE(log->GetComponent<engine::CapsuleCollider>()->enabled());

    // 300 s later it is back, and the room hears the Repop.
    env.RunFor(290, 0.1f);
    EXPECT_FALSE(renderer->enabled());
    ASSERT_TRUE(env.RunUntil([&] { return renderer->enabled(); }, 60, 0.1f));
    EXPECT_TRUE(log->GetComponent<engine::CapsuleCollider>()->enabled());
    ASSERT_TRUE(env.RunUntil([&] { return peer->Of("OnItemLocation").size() >= 3; }));
    std::vector<std::int32_t> states;
    for (const auto& e : peer->Of("OnItemLocation")) {
        EXPECT_EQ(e.item.Name, std::optional<std::string>(CampLayout::kFirewood[0]));
        EXPECT_EQ(e.item.PlayerId, std::optional<std::string>(id));
        states.push_back(e.item.State);
    }
    EXPECT_EQ(states, (std::vector<std::int32_t>{static_cast<int>(ItemState::Pickup),
                                                 static_cast<int>(ItemState::Stoke),
                                                 static_cast<int>(ItemState::Repop)}));
}

TEST_F(ScenarioItems, ALogPutDownFallsFromTheHand) {
    engine::GameObject* log = engine::GameObject::Find(CampLayout::kFirewood[2]);
    Tap(env, log->transform()->position());
    engine::Transform* hand = local->_animator->GetBoneTransform(engine::HumanBodyBones::RightHand);
    ASSERT_TRUE(env.RunUntil([&] { return log->transform()->parent() == hand; }));
    // The play screen's release button.
    local->ThrowAwayItem();
    ASSERT_TRUE(env.RunUntil([&] { return log->transform()->parent() != hand; }));
    ASSERT_TRUE(env.RunUntil([&] { return log->GetComponent<engine::Rigidbody>()->resting(); }));
    EXPECT_NEAR(log->transform()->position().y, CampLayout::kLogRadius, 0.05f);
    auto items = env.Sent<ItemLocation>(Ids::ItemLocationAsync);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].State, static_cast<int>(ItemState::Release));
}

}  // namespace
