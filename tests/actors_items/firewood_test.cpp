// Firewood: the outline while targeted, the approach pose, pick-up into the hand, drop and
// stoke put-downs with the return and the re-appearance, the holder named at join, and the
// orders of events and holder losses that must not lose or misplace a log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actors/TarnAnimController.h"
#include "actors/TarnItemWoods.h"
#include "actors/TarnStateManager.h"
#include "engine/Scene.h"
#include "engine/physics/Physics.h"
#include "item_test_scene.h"
#include "protocol/ILocationHub.h"

namespace {

using namespace engine;
using namespace hollowfen::test;
using TarnShared::Location::ItemState;
using TarnSystem::TarnAnimController;
using TarnSystem::TarnItemWoods;
using TarnSystem::TarnStateManager;
using ActionDef = TarnAnimController::ActionDef;

constexpr float kLying = 0.05f;  // a log's centre height when it lies on the floor

void ExpectNear(const Vector3& actual, const Vector3& expected, float tolerance = 1e-4f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

class Firewood : public ItemsTest {
  protected:
    void SetUp() override {
        ItemsTest::SetUp();
        group_ = GameObject::Create("Woods")->transform();
        log_ = MakeLog("Woods_1", {2, kLying, 1}, 1, group_);
        firstRotation_ = FromEuler(0, 30, 0);
        log_->transform()->SetRotation(firstRotation_);
        me_ = MakeHolder("me", {0, 0, 0});
        JoinSession(nullptr, std::string("me"), std::string("room-1"));
        RegisterAvatar("me", me_);
        loop_.RunFrame(kFrame);  // start-ups
    }

    Animator* AnimatorOf(GameObject* holder) { return holder->GetComponent<Animator>(); }
    bool InHandOf(GameObject* holder) { return log_->transform()->parent() == RightHand(holder); }
    bool Visible() { return log_->GetComponent<MeshRenderer>()->enabled(); }
    bool Tappable() { return log_->GetComponent<CapsuleCollider>()->enabled(); }
    bool Gravity() { return log_->GetComponent<Rigidbody>()->useGravity; }
    bool HoldingFlag(GameObject* holder) {
        return TarnStateManager::getInstance(AnimatorOf(holder))->HoldingItem;
    }
    void PickUp(GameObject* holder) {
        log_->ActionItem(AnimatorOf(holder));
        RunSeconds(0.55);
        ASSERT_TRUE(InHandOf(holder));
    }
    void ExpectLyingAtFirstPlace() {
        EXPECT_EQ(log_->transform()->parent(), group_);
        ExpectNear(log_->transform()->position(), {2, kLying, 1});
        EXPECT_LT(AngleBetween(log_->transform()->rotation(), firstRotation_), 0.01f);
        EXPECT_TRUE(Visible());
        EXPECT_TRUE(Tappable());
        EXPECT_TRUE(Gravity());
    }

    Transform* group_ = nullptr;
    TarnItemWoods* log_ = nullptr;
    Quaternion firstRotation_;
    GameObject* me_ = nullptr;
};

TEST_F(Firewood, OutlineWhileTargeted) {
    auto* renderer = log_->GetComponent<MeshRenderer>();
    const auto original = renderer->sharedMaterials();
    ASSERT_EQ(original.size(), 1u);

    log_->TargetOn();
    log_->TargetOn();  // built from the start-up list again: still one outline
    ASSERT_EQ(renderer->sharedMaterials().size(), 2u);
    EXPECT_EQ(renderer->sharedMaterials()[0], original[0]);
    EXPECT_EQ(renderer->sharedMaterials()[1], outline_);
    log_->TargetOff();
    EXPECT_EQ(renderer->sharedMaterials(), original);
    EXPECT_EQ(
        ItemsTest::log_.Messages(LogLevel::Info),
        (std::vector<std::string>{"薪を選択状態にする", "薪を選択状態にする", "薪の選択状態解除"}));

    // Several materials keep their order, the outline comes last.
    auto* three = MakeLog("Woods_3", {5, kLying, 5}, 3);
    loop_.RunFrame(kFrame);
    const auto list = three->GetComponent<MeshRenderer>()->sharedMaterials();
    three->TargetOn();
    const auto& on = three->GetComponent<MeshRenderer>()->sharedMaterials();
    ASSERT_EQ(on.size(), 4u);
    EXPECT_TRUE(std::equal(list.begin(), list.end(), on.begin()));
    EXPECT_EQ(on.back(), outline_);
}

TEST_F(Firewood, ApproachPoseFromTheLocalAvatar) {
    struct Case {
        Vector3 avatar;
        Vector3 approach;
    };
    const std::vector<Case> cases = {
        {{0, kLying, 1}, {1.5f, kLying, 1}},  // half a metre short, on the line from the avatar
        {{2, kLying, 4}, {2, kLying, 1.5f}},
        {{2, kLying, 1}, {2, kLying, 1}},  // standing on the log: the log itself
        {{2, kLying + 3, 1 - 4}, {2, kLying + 0.3f, 1 - 0.4f}},  // from above: the full line
    };
    for (const Case& c : cases) {
        me_->transform()->SetPosition(c.avatar);
        ExpectNear(log_->GetPosition(), c.approach);
        const Vector3 towards = Vector3(2, kLying, 1) - c.avatar;
        if (glm::length(towards) > 1e-5f)
            ExpectNear(log_->GetRotation() * kForward, glm::normalize(towards));
    }
    EXPECT_EQ(log_->GetItemType(), TarnSystem::TarnItem::ItemType::WOODS);
    EXPECT_EQ(log_->GetAction(), ActionDef::PICKUP);
}

TEST_F(Firewood, LocalPickUpCarryAndDrop) {
    log_->TargetOn();
    log_->ActionItem(AnimatorOf(me_));
    EXPECT_FALSE(Tappable());
    EXPECT_FALSE(Gravity());
    RunSeconds(0.4);
    EXPECT_EQ(log_->transform()->parent(), group_);
    EXPECT_FALSE(HoldingFlag(me_));
    RunSeconds(0.15);
    ASSERT_TRUE(InHandOf(me_));
    ExpectNear(log_->transform()->localPosition, {0.09f, -0.04f, 0});
    EXPECT_LT(AngleBetween(log_->transform()->localRotation, FromEuler(90, 0, -30)), 0.01f);
    EXPECT_EQ(log_->GetComponent<MeshRenderer>()->sharedMaterials().size(), 1u);  // outline off
    EXPECT_TRUE(HoldingFlag(me_));
    EXPECT_TRUE(ItemsTest::log_.Contains(LogLevel::Info, "薪を掴む"));

    // Carried along.
    me_->transform()->SetPosition({-3, 0, 0});
    const Vector3 inHand = log_->transform()->position();
    ExpectNear(inHand, {-3 + 0.39f, 0.96f, 0});

    TarnAnimController ctrl;
    ctrl.SetAction(AnimatorOf(me_), ActionDef::WALK);
    log_->ReleaseItem(AnimatorOf(me_), &ctrl);
    EXPECT_EQ(ctrl._action, ActionDef::PICKUP);  // the put-down plays the pick-up motion
    EXPECT_FALSE(HoldingFlag(me_));
    RunSeconds(0.4);
    EXPECT_TRUE(InHandOf(me_));
    RunSeconds(0.15);
    // Let go where the hand was, under its old parent, and it falls to the floor.
    EXPECT_EQ(log_->transform()->parent(), group_);
    EXPECT_TRUE(Tappable());
    EXPECT_TRUE(Gravity());
    ASSERT_TRUE(
        loop_.RunUntil([&] { return log_->GetComponent<Rigidbody>()->resting(); }, 600, kFrame));
    ExpectNear(log_->transform()->position(), {inHand.x, kLying, inHand.z}, 1e-3f);
    EXPECT_TRUE(ItemsTest::log_.Contains(LogLevel::Info, "薪を離す"));
}

TEST_F(Firewood, StokeHidesReturnsAndReappearsWithARepop) {
    RealRoom room(loop_);
    room.JoinAsSession();
    RegisterAvatar(room.playerId, me_);
    PickUp(me_);

    TarnAnimController ctrl;
    ctrl.SetAction(AnimatorOf(me_), ActionDef::STOKE);
    log_->ReleaseItem(AnimatorOf(me_), &ctrl);
    EXPECT_EQ(ctrl._action, ActionDef::STOKE);
    EXPECT_FALSE(HoldingFlag(me_));
    EXPECT_TRUE(ItemsTest::log_.Contains(LogLevel::Info, "焚べた"));
    EXPECT_LT(AngleBetween(log_->transform()->localRotation, Identity()), 0.01f);

    RunSeconds(2.9);
    EXPECT_TRUE(InHandOf(me_));
    RunSeconds(0.2);
    EXPECT_EQ(log_->transform()->parent(), group_);
    ExpectNear(log_->transform()->position(), {2, kLying, 1});
    EXPECT_FALSE(Visible());
    EXPECT_FALSE(Tappable());
    // Not drawn and not found by a tap for the five minutes.
    RaycastHit hit;
    EXPECT_FALSE(Physics::Raycast({2, 1, 1}, {0, -1, 0}, hit, 0.9f));

    RunSeconds(299.0, 0.5f);
    EXPECT_FALSE(Visible());
    EXPECT_TRUE(room.receiver.Of("OnItemLocation").empty());
    RunSeconds(1.5, 0.5f);
    ExpectLyingAtFirstPlace();
    ASSERT_TRUE(RunUntil(loop_, [&] { return !room.receiver.Of("OnItemLocation").empty(); }));
    const auto report = room.receiver.Of("OnItemLocation").front().item;
    EXPECT_EQ(report.Name, std::optional<std::string>("Woods_1"));
    EXPECT_EQ(report.State, static_cast<std::int32_t>(ItemState::Repop));
    EXPECT_EQ(report.PlayerId, std::optional<std::string>(room.playerId));
    EXPECT_NEAR(report.PositionX, 2.0f, 1e-4f);
    EXPECT_NEAR(report.RotationY, 30.0f, 1e-3f);
}

TEST_F(Firewood, RemoteStokeOfAnotherPlayersLog) {
    GameObject* other = MakeHolder("other", {4, 0, 4});
    RegisterAvatar("other", other);
    PickUp(other);
    EXPECT_FALSE(HoldingFlag(other));  // only the local holder's flag is kept

    log_->ReleaseItemRemote(nullptr, true);  // no avatar: nothing
    RunSeconds(3.5);
    EXPECT_TRUE(InHandOf(other));

    log_->ReleaseItemRemote(AnimatorOf(other), true);
    RunSeconds(3.1);
    EXPECT_FALSE(Visible());
    EXPECT_EQ(log_->transform()->parent(), group_);
    RunSeconds(300.0, 0.5f);
    ExpectLyingAtFirstPlace();
}

TEST_F(Firewood, PickUpFromAnotherHandAndDropItAway) {
    GameObject* a = MakeHolder("a", {4, 0, 4});
    GameObject* b = MakeHolder("b", {-4, 0, 4});
    PickUp(a);
    PickUp(b);
    EXPECT_TRUE(InHandOf(b));

    // Dropped: it does not go back into the first hand it was taken from.
    log_->ReleaseItemRemote(AnimatorOf(b), false);
    RunSeconds(0.6);
    EXPECT_EQ(log_->transform()->parent(), group_);
    EXPECT_TRUE(Gravity());
    // And the first holder leaving takes nothing with it.
    DestroyImmediate(a);
    EXPECT_EQ(log_->transform()->parent(), group_);
    const Vector3 p = log_->transform()->position();
    EXPECT_NEAR(p.x, -4 + 0.39f, 1e-3f);  // let go where b's hand was
    EXPECT_NEAR(p.z, 4.0f, 1e-3f);
}

TEST_F(Firewood, HolderNamedAtJoinIsWaitedFor) {
    log_->Holding(std::string("late"));
    RunSeconds(1.0);
    EXPECT_EQ(log_->transform()->parent(), group_);
    EXPECT_TRUE(Tappable());

    GameObject* late = MakeHolder("late", {1, 0, 1});
    RegisterAvatar("late", late);
    RunSeconds(0.6);
    EXPECT_TRUE(InHandOf(late));
    // The id is forgotten: dropping the log does not pull it back into that hand.
    log_->ReleaseItemRemote(AnimatorOf(late), false);
    RunSeconds(1.0);
    EXPECT_EQ(log_->transform()->parent(), group_);

    // A holder without an animator clears the id and picks nothing up.
    auto* second = MakeLog("Woods_2", {-2, kLying, -2});
    loop_.RunFrame(kFrame);
    GameObject* statue = GameObject::Create("statue");
    RegisterAvatar("statue", statue);
    second->Holding(std::string("statue"));
    RunSeconds(1.0);
    EXPECT_EQ(second->transform()->parent(), nullptr);
    EXPECT_TRUE(second->GetComponent<CapsuleCollider>()->enabled());
    statue->AddComponent<Animator>();
    RunSeconds(1.0);
    EXPECT_EQ(second->transform()->parent(), nullptr);
}

TEST_F(Firewood, NothingWithoutAnAvatar) {
    TarnAnimController ctrl;
    log_->ActionItem(nullptr);
    log_->ReleaseItem(nullptr, &ctrl);
    log_->ReleaseItem(AnimatorOf(me_), nullptr);
    RunSeconds(1.0);
    EXPECT_EQ(log_->transform()->parent(), group_);
    EXPECT_TRUE(Tappable());
    EXPECT_EQ(ctrl._action, ActionDef::IDLE);
}

// A log in a hand whose avatar is destroyed must not vanish with the hand.
TEST_F(Firewood, HolderDestroyedWhileHoldingSendsTheLogBack) {
    GameObject* other = MakeHolder("other", {4, 0, 4});
    PickUp(other);
    Destroy(other);
    loop_.RunFrame(kFrame);
    ASSERT_NE(GameObject::Find("Woods/Woods_1"), nullptr);
    ExpectLyingAtFirstPlace();
    // Still a working log: it can be picked up again.
    PickUp(me_);

    // Clearing the scene while the log is held clears the log too, although it leaves the
    // dying hand on the way.
    Scene::Active().Clear();
    EXPECT_EQ(Scene::Active().ObjectCount(), 0u);
}

TEST_F(Firewood, HolderDestroyedDuringPutDownsLetsThemFinish) {
    // During a drop: it falls from where the hand was.
    GameObject* other = MakeHolder("other", {4, 0, 4});
    PickUp(other);
    log_->ReleaseItemRemote(AnimatorOf(other), false);
    DestroyImmediate(other);
    EXPECT_EQ(log_->transform()->parent(), group_);
    RunSeconds(0.6);
    EXPECT_TRUE(Gravity());
    ASSERT_TRUE(
        loop_.RunUntil([&] { return log_->GetComponent<Rigidbody>()->resting(); }, 600, kFrame));
    ExpectNear(log_->transform()->position(), {4.39f, kLying, 4}, 1e-3f);

    // During a stoke: it still hides, goes back and shows up again five minutes later.
    GameObject* stoker = MakeHolder("stoker", {-4, 0, 4});
    PickUp(stoker);
    log_->ReleaseItemRemote(AnimatorOf(stoker), true);
    DestroyImmediate(stoker);
    RunSeconds(3.1);
    EXPECT_FALSE(Visible());
    RunSeconds(300.0, 0.5f);
    ExpectLyingAtFirstPlace();

    // Before the pick-up reached the hand: the log stays where it lies.
    GameObject* quitter = MakeHolder("quitter", {1, 0, 1});
    log_->ActionItem(AnimatorOf(quitter));
    DestroyImmediate(quitter);
    RunSeconds(0.6);
    ExpectLyingAtFirstPlace();
}

TEST_F(Firewood, PutDownBeforeThePickUpFinished) {
    GameObject* other = MakeHolder("other", {4, 0, 4});
    // A drop that overtakes its pick-up: the log never goes into the hand and stays put.
    log_->ActionItem(AnimatorOf(other));
    RunSeconds(0.2);
    log_->ReleaseItemRemote(AnimatorOf(other), false);
    RunSeconds(1.5);
    ExpectLyingAtFirstPlace();

    // A stoke that overtakes it: hidden at its place after 3 s, nothing left in a hand.
    log_->ActionItem(AnimatorOf(other));
    log_->ReleaseItemRemote(AnimatorOf(other), true);
    RunSeconds(3.1);
    EXPECT_FALSE(Visible());
    EXPECT_EQ(log_->transform()->parent(), group_);
    EXPECT_EQ(RightHand(other)->childCount(), 0);
    RunSeconds(300.0, 0.5f);
    ExpectLyingAtFirstPlace();
}

TEST_F(Firewood, EarlyReappearanceThenPickUpIsNotUndone) {
    GameObject* other = MakeHolder("other", {4, 0, 4});
    PickUp(other);
    log_->ReleaseItemRemote(AnimatorOf(other), true);
    RunSeconds(3.1);
    ASSERT_FALSE(Visible());

    // Another client's re-appearance arrives first, and someone picks the log up at once.
    RunSeconds(100.0, 0.5f);
    log_->SetVisible(true);
    EXPECT_TRUE(Visible());
    EXPECT_TRUE(Tappable());
    PickUp(other);

    // When this client's own five minutes are up, the log stays in the hand, drawn and held.
    RunSeconds(250.0, 0.5f);
    EXPECT_TRUE(InHandOf(other));
    EXPECT_TRUE(Visible());
    EXPECT_FALSE(Tappable());
    EXPECT_FALSE(Gravity());
}

TEST_F(Firewood, PickUpOfALogStillHiddenHereShowsIt) {
    GameObject* other = MakeHolder("other", {4, 0, 4});
    PickUp(other);
    log_->ReleaseItemRemote(AnimatorOf(other), true);
    RunSeconds(3.1);
    ASSERT_FALSE(Visible());
    // The holder's client saw it come back earlier than this one did.
    PickUp(other);
    EXPECT_TRUE(Visible());
    log_->ReleaseItemRemote(AnimatorOf(other), false);
    RunSeconds(0.6);
    EXPECT_TRUE(Visible());
    EXPECT_TRUE(Tappable());
}

}  // namespace
