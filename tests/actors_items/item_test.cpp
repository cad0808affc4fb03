// The item base and the chairs: what every item answers, the hooks an item does not override,
// the occupied flag, and the chair's approach pose and log lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "actors/TarnItem.h"
#include "actors/TarnItemBonfire.h"
#include "actors/TarnItemChair.h"
#include "actors/TarnItemWoods.h"
#include "engine/Scene.h"
#include "item_test_scene.h"

namespace {

using namespace engine;
using namespace hollowfen::test;
using TarnSystem::TarnAnimController;
using TarnSystem::TarnItem;
using ActionDef = TarnAnimController::ActionDef;

// An item that overrides only what it must.
class BareItem : public TarnItem {
  public:
    ItemType GetItemType() override { return ItemType::WOODS; }
    Vector3 GetPosition() override { return {1, 2, 3}; }
    Quaternion GetRotation() override { return Identity(); }
    ActionDef GetAction() override { return ActionDef::PICKUP; }
};

void ExpectNear(const Vector3& actual, const Vector3& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}

using ItemBase = ItemsTest;

TEST_F(ItemBase, NewSlotAndBaseHooks) {
    const TarnItem::ItemInfo info;
    EXPECT_EQ(info._item, nullptr);
    EXPECT_EQ(info._state, TarnItem::ItemState::None);

    // The enumerations key slots and travel nowhere, but their numbers are fixed.
    EXPECT_EQ(static_cast<int>(TarnItem::ItemType::CHAIR), 0);
    EXPECT_EQ(static_cast<int>(TarnItem::ItemType::WOODS), 1);
    EXPECT_EQ(static_cast<int>(TarnItem::ItemType::BONFIRE), 2);
    EXPECT_EQ(static_cast<int>(TarnItem::ItemState::Action), 3);

    auto* item = GameObject::Create("Thing")->AddComponent<BareItem>();
    loop_.RunFrame(kFrame);  // start-up, enable and frame steps of the base do nothing
    EXPECT_FALSE(item->IsOccupied());
    GameObject* holder = MakeHolder("Holder", {0, 0, 0});
    TarnAnimController ctrl;
    item->TargetOn();
    item->TargetOff();
    item->ActionItem(holder->GetComponent<Animator>());
    item->ActionItem(nullptr);
    item->ReleaseItem(holder->GetComponent<Animator>(), &ctrl);
    item->ReleaseItem(nullptr, nullptr);
    EXPECT_EQ(ctrl._action, ActionDef::IDLE);
    EXPECT_TRUE(log_.Entries().empty());

    // A slot reads empty once its item is destroyed.
    TarnItem::ItemInfo slot;
    slot._item = item;
    DestroyImmediate(item->gameObject());
    EXPECT_EQ(slot._item, nullptr);
}

TEST_F(ItemBase, OnlyChairsCanBeOccupied) {
    auto* chair = MakeChair("Chair", {0, 0, 0}, Identity());
    auto* log = MakeLog("Woods_1", {2, 0.05f, 0});
    GameObject* fire = GameObject::Create("Bonfire");
    GameObject::Create("Flame", fire->transform())->AddComponent<ParticleSystem>();
    auto* bonfire = fire->AddComponent<TarnSystem::TarnItemBonfire>();
    auto* bare = GameObject::Create("Thing")->AddComponent<BareItem>();

    chair->SetOccupied(true);
    EXPECT_TRUE(chair->IsOccupied());
    chair->SetOccupied(false);
    EXPECT_FALSE(chair->IsOccupied());

    // A player who sits down on a log or at the fire must not lock it for everyone else.
    for (TarnItem* other : std::vector<TarnItem*>{log, bonfire, bare}) {
        other->SetOccupied(true);
        EXPECT_FALSE(other->IsOccupied());
        other->SetOccupied(false);
        EXPECT_FALSE(other->IsOccupied());
    }
}

TEST_F(ItemBase, ChairApproachPoseAndHooks) {
    struct Case {
        Vector3 position;
        float yaw;
        Vector3 approach;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0}, 0, {0, -0.2f, 0.2f}},      // at the origin facing +Z
        {{1, 0.5f, 2}, 90, {1.2f, 0.3f, 2}},   // facing +X
        {{-3, 0, 4}, 180, {-3, -0.2f, 3.8f}},  // facing -Z
    };
    for (const Case& c : cases) {
        auto* chair = MakeChair("Chair", c.position, FromEuler(0, c.yaw, 0));
        ExpectNear(chair->GetPosition(), c.approach);
        EXPECT_LT(AngleBetween(chair->GetRotation(), FromEuler(0, c.yaw, 0)), 0.01f);
        EXPECT_EQ(chair->GetItemType(), TarnItem::ItemType::CHAIR);
        EXPECT_EQ(chair->GetAction(), ActionDef::SIT);
    }

    auto* chair = MakeChair("Chair", {0, 0, 0}, Identity());
    GameObject* holder = MakeHolder("Holder", {0, 0, 0});
    TarnAnimController ctrl;
    ctrl.SetAction(holder->GetComponent<Animator>(), ActionDef::SIT);
    chair->TargetOn();
    chair->TargetOff();
    chair->ActionItem(holder->GetComponent<Animator>());
    chair->ReleaseItem(holder->GetComponent<Animator>(), &ctrl);
    EXPECT_EQ(log_.Messages(LogLevel::Info),
              (std::vector<std::string>{"座る椅子の選択状態", "座る椅子の選択状態解除",
                                        "椅子に座る", "座っていた椅子を開放"}));
    // The hooks only write log lines: the avatar's action is the avatar's business.
    EXPECT_EQ(ctrl._action, ActionDef::SIT);
}

}  // namespace
