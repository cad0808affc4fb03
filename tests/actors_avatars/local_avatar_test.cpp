// The local avatar on a small scene: taps, walking and running, the stuck nudge, item slots,
// water, root motion and its reports, and the head light.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "actors/ITarnAvatarBase.h"
#include "actors/TarnAvatarLocal.h"
#include "actors/TarnItemBonfire.h"
#include "actors/TarnItemChair.h"
#include "actors/TarnStateManager.h"
#include "avatar_test_scene.h"
#include "engine/Camera.h"
#include "engine/EngineContext.h"
#include "engine/Input.h"
#include "engine/Light.h"
#include "engine/Log.h"
#include "engine/Particles.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/physics/Physics.h"

namespace {

using namespace hollowfen::test;
using engine::Vector2;
using engine::Vector3;
using TarnSystem::TarnAvatarLocal;
using TarnSystem::TarnItem;
using Action = TarnSystem::TarnAnimController::ActionDef;
using ItemType = TarnItem::ItemType;
using ItemState = TarnItem::ItemState;

// An item that counts the calls the avatar makes on it.
class FakeItem : public TarnItem {
  public:
    // The answers are plain fields, so a test can pose as any kind of item. The spot is separate
    // from the object's own position: a tap hits the collider, while the avatar walks to the spot.
    ItemType type = ItemType::CHAIR;
    Action action = Action::SIT;
    Vector3 spot{0.0f};
    int targetOn = 0, actionItem = 0, release = 0;

    ItemType GetItemType() override { return type; }
    Vector3 GetPosition() override { return spot; }
    engine::Quaternion GetRotation() override { return engine::FromEuler(0, 90, 0); }
    Action GetAction() override { return action; }
    void TargetOn() override { ++targetOn; }
    // The calls are only counted and change nothing, so a slot state or action seen after them was
    // set by the avatar itself.
    void ActionItem(engine::Animator*) override { ++actionItem; }
    void ReleaseItem(engine::Animator*, TarnSystem::TarnAnimController*) override { ++release; }
};

// Fixture that plays a user on a small scene. Input is written to the pointer, a frame is run so
// that the avatar reads it, and the outcome is read from the avatar's fields and from what the hub
// recorded. Tests may also write an item slot directly to start in the middle of a sequence.
class LocalAvatarTest : public ::testing::Test {
  protected:
    void SetUp() override { Prepare(MakeAvatarController()); }
    void TearDown() override {
        ResetSession();
        engine::EngineContext::Current().Reset();
    }
    // Kept apart from SetUp so that a derived fixture can pass another controller. The session is
    // reset first because it still has the previous avatar registered. The resources, ground,
    // camera and pointer follow the context reset, since they are set up anew in that context.
    void Prepare(std::shared_ptr<engine::AnimatorController> controller) {
        ResetSession();
        engine::EngineContext::Current().Reset();
        RegisterAvatarResources(std::move(controller));
        EnsureFloorNavMesh(loop);
        ground = MakeGround();
        MakeMainCamera({0, 20, -12}, {0, 0, 6});
        pointer = &engine::Input::AddPointer();
        hub = std::make_shared<RecordingHub>();
    }
    // The name, id and start position must be set, and the session joined, before the frame below,
    // because the avatar's start-up runs in that frame. A second call replaces both `avatar` and
    // `local`, so a test that spawns again destroys the old avatar first.
    TarnAvatarLocal* Spawn(Vector3 at = Vector3(0.0f), const RigSpec& spec = {}) {
        avatar = MakeHumanoid("player-1", spec);
        local = avatar->AddComponent<TarnAvatarLocal>();
        local->_playerName = "わたし";
        local->_playerId = "player-1";
        local->_firstPosition = at;
        JoinSession(hub, "player-1", avatar);
        loop.RunFrame(kFrame);  // start-up
        return local;
    }
    FakeItem* MakeItem(ItemType type, Action action, Vector3 at, Vector3 spot) {
        engine::GameObject* o = engine::GameObject::Create("Item");
        o->transform()->SetPosition(at);
        auto* box = o->AddComponent<engine::BoxCollider>();
        // The box stands on the object's origin and is 1 m high, so a tap aimed at y = 1 over the
        // item's position lands on its top face.
        box->center = {0, 0.5f, 0};
        box->size = {0.6f, 1.0f, 0.6f};
        auto* item = o->AddComponent<FakeItem>();
        item->type = type;
        item->action = action;
        item->spot = spot;
        return item;
    }

    Vector2 ScreenOf(const Vector3& world) {
        Vector3 p = engine::Camera::main()->WorldToScreenPoint(world);
        return {p.x, p.y};
    }
    // Leaves the pointer down after one frame. Calling it again with another position therefore
    // makes a drag, not a second press.
    void Press(Vector2 at) {
        pointer->isPressed = true;
        pointer->position = at;
        loop.RunFrame(kFrame);
    }
    // The release gets a frame of its own. Changing the button twice within one frame would leave
    // the avatar nothing to notice.
    void Release() {
        pointer->isPressed = false;
        loop.RunFrame(kFrame);
    }
    void Tap(const Vector3& world) {
        Press(ScreenOf(world));
        Release();
    }
    bool MarkerShown() { return local->_touchEffectPrefab->activeSelf(); }
    // A pending path counts as walking, because a tap that was just accepted may not have its path
    // computed yet.
    bool Walking() { return local->_agent->pathPending() || local->_agent->hasPath(); }
    bool RunUntil(const std::function<bool()>& done, int maxFrames) {
        return loop.RunUntil(done, maxFrames, kFrame);
    }
    // Returns a reference, so tests can both read a slot and assign one, for example to put it in
    // Ready without walking there.
    TarnItem::ItemInfo& Slot(ItemType type) { return local->_item[type]; }

    engine::FrameLoop loop;
    engine::GameObject* ground = nullptr;
    engine::Pointer* pointer = nullptr;
    std::shared_ptr<RecordingHub> hub;
    engine::GameObject* avatar = nullptr;
    TarnAvatarLocal* local = nullptr;
};

TEST_F(LocalAvatarTest, StartUpSetsTheBodyUpAndAnswersAsTheLocalAvatar) {
    Spawn({2, 0, 3});
    // On the mesh, which lies within a voxel of the floor.
    EXPECT_LT(glm::distance(avatar->transform()->position(), Vector3(2, 0, 3)), 0.06f);
    EXPECT_EQ(local->_item.size(), 3u);
    EXPECT_FALSE(MarkerShown());
    EXPECT_TRUE(local->_agent->isOnNavMesh());
    // The agent plans the path but does not move the body; that is left to the avatar, which takes
    // its steps from root motion.
    EXPECT_FALSE(local->_agent->updatePosition);
    EXPECT_NEAR(local->_agent->height, 2.01f, 1e-4f);  // |1.7 - 0.09| + 0.4
    // Both water levels scale with the measured body height. For this rig they are about 1.347 m
    // and 0.884 m, the numbers behind the water tests below.
    EXPECT_NEAR(local->_swimHeight, 0.67f * 2.01f, 1e-4f);
    EXPECT_NEAR(local->_floatHeight, 0.44f * 2.01f, 1e-4f);
    EXPECT_EQ(local->_namePlate->_playerName, "わたし");
    auto* base = avatar->GetComponent<TarnSystem::ITarnAvatarBase>();
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(base->IsLocalPlayer());
    EXPECT_EQ(base->GetPlayerName(), "わたし");
}

TEST_F(LocalAvatarTest, OnlyAPressThatSlidesAtMostOnePixelIsATap) {
    struct Case {
        float slide;
        bool walks;
    };
    // The cases sit on both sides of the limit: a slide of exactly one pixel still counts, two
    // pixels do not.
    for (Case c : {Case{0, true}, Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(c.slide);
        Spawn();
        Vector2 at = ScreenOf({0, 0, 8});
        Press(at);
        // The slide happens while the pointer is held, in a second frame, so the avatar has the
        // starting position to compare with.
        Press(at + Vector2(c.slide, 0));
        Release();
        EXPECT_EQ(Walking(), c.walks);
        EXPECT_EQ(MarkerShown(), c.walks);
        if (c.walks) {
            EXPECT_LT(glm::distance(local->_touchEffectPrefab->transform()->position(),
                                    Vector3(0, 0.1f, 8)),
                      0.05f);
        }
        // Each pass spawns a new avatar, so the old one and its marker must be gone first;
        // otherwise both would read the same pointer.
        engine::DestroyImmediate(avatar);
        loop.RunFrame(kFrame);
    }
}

TEST_F(LocalAvatarTest, PinchesAndPressesAtTheOriginNeverBecomeTaps) {
    Spawn();
    auto& touch = engine::Input::AddTouchscreen();
    Vector2 at = ScreenOf({0, 0, 8});
    // The touchscreen supplies the number of fingers while the pointer supplies the press, so both
    // are driven together.
    touch.touches[0] = {true, at};
    Press(at);
    touch.touches[1] = {true, at + Vector2(200, 0)};
    loop.RunFrame(kFrame);  // two fingers: a pinch
    // The second finger lifts first and the remaining one has not moved. Judged by its slide alone
    // the final release would be a tap, so the pinch has to be remembered until the last finger is
    // up.
    touch.touches[1].isPressed = false;
    loop.RunFrame(kFrame);  // one finger still down
    touch.touches[0].isPressed = false;
    Release();
    loop.RunFrame(kFrame);
    EXPECT_FALSE(Walking());

    // A press that begins exactly at pixel (0, 0) is never recorded.
    engine::Input::RemoveTouchscreen();
    Press({0, 0});
    Release();
    EXPECT_FALSE(Walking());
    EXPECT_FALSE(MarkerShown());
}

TEST_F(LocalAvatarTest, TapsOnChairsTargetThemUnlessOccupied) {
    Spawn();
    engine::GameObject* chairObject = engine::GameObject::Create("Chair");
    chairObject->transform()->SetPosition({3, 0, 6});
    auto* box = chairObject->AddComponent<engine::BoxCollider>();
    box->center = {0, 0.5f, 0};
    auto* chair = chairObject->AddComponent<TarnSystem::TarnItemChair>();
    loop.RunFrame(kFrame);

    chair->SetOccupied(true);
    // A tap on an occupied chair is swallowed: it does not fall through to a walk to the tapped
    // point, and no marker appears.
    Tap({3, 1, 6});
    EXPECT_FALSE(Walking());
    EXPECT_FALSE(MarkerShown());
    EXPECT_EQ(Slot(ItemType::CHAIR)._state, ItemState::None);

    chair->SetOccupied(false);
    Tap({3, 1, 6});
    EXPECT_EQ(Slot(ItemType::CHAIR)._state, ItemState::Move);
    EXPECT_EQ(Slot(ItemType::CHAIR)._item.get(), chair);
    // The marker stands 0.1 m above the place the chair reports, not above the tapped point on its
    // collider.
    EXPECT_NEAR(glm::distance(local->_touchEffectPrefab->transform()->position(),
                              chair->GetPosition() + Vector3(0, 0.1f, 0)),
                0.0f, 1e-4f);
}

TEST_F(LocalAvatarTest, TapOnAnItemWhoseSlotIsBusyWalksToThePointTapped) {
    Spawn();
    FakeItem* held = MakeItem(ItemType::WOODS, Action::PICKUP, {-5, 0, 5}, {-5, 0, 4.5f});
    FakeItem* other = MakeItem(ItemType::WOODS, Action::PICKUP, {3, 0, 6}, {3, 0, 5.5f});
    loop.RunFrame(kFrame);
    // The slot is put in use by hand, as if a log were already carried. Tapping another log must
    // leave the held one in place and must not call TargetOn on the new one.
    Slot(ItemType::WOODS) = {held, ItemState::Action};
    Tap({3, 1, 6});
    EXPECT_TRUE(Walking());
    EXPECT_EQ(other->targetOn, 0);
    EXPECT_EQ(Slot(ItemType::WOODS)._item.get(), held);
    EXPECT_EQ(Slot(ItemType::WOODS)._state, ItemState::Action);
    // The tapped point is the top of the box at y = 1, so the marker is at 1.1 and not on the
    // floor.
    EXPECT_NEAR(
        glm::distance(local->_touchEffectPrefab->transform()->position(), Vector3(3, 1.1f, 6)),
        0.0f, 0.01f);
}

TEST_F(LocalAvatarTest, TapOnGroundUnderWaterLeadsToTheSurfaceOnTheTapRay) {
    // The water is a bare object without collider or component, so its name and its height are all
    // the avatar can go by. The water tests create it before Spawn.
    engine::GameObject* water = engine::GameObject::Create("WaterBlock_50m");
    water->transform()->SetPosition({0, 1, 0});
    Spawn();
    Vector2 at = ScreenOf({0, 0, 8});
    Tap({0, 0, 8});
    ASSERT_TRUE(MarkerShown());
    engine::Ray ray = engine::Camera::main()->ScreenPointToRay(Vector3(at, 0));
    // Solves the ray for y = 1. The camera at (0, 20, -12) looks at the tapped point (0, 0, 8)
    // along equal steps down and forward, so the ray crosses the surface at z = 7. The marker
    // belongs there, not straight above the ground point at z = 8.
    Vector3 surface = ray.GetPoint((1.0f - ray.origin.y) / ray.direction.y);
    EXPECT_LT(glm::distance(local->_touchEffectPrefab->transform()->position(),
                            surface + Vector3(0, 0.1f, 0)),
              1e-3f);
}

TEST_F(LocalAvatarTest, DestinationWithinStopDistanceStaysIdleAndHidesTheMarker) {
    Spawn();
    // Taken after start-up, because placing the avatar on the mesh may shift it slightly from the
    // requested position.
    const Vector3 start = avatar->transform()->position();
    Tap({0.2f, 0, 0});
    EXPECT_EQ(local->GetAction(), Action::IDLE);
    loop.RunFrames(3, kFrame);
    EXPECT_EQ(local->GetAction(), Action::IDLE);
    EXPECT_FALSE(MarkerShown());
    EXPECT_LT(glm::distance(avatar->transform()->position(), start), 1e-3f);
}

TEST_F(LocalAvatarTest, LongWalkRunsFromTenMetresWalksUnderTwoAndStopsReportingItsWay) {
    Spawn();
    // The target is about 20.4 m away, over the 10 m from which the avatar runs, so the walk
    // starts at the faster pace.
    const Vector3 target(4, 0, 20);
    Tap(target);
    std::vector<Action> seen;
    float remaining = 0.0f;
    bool done = RunUntil(
        [&] {
            Action a = local->GetAction();
            if (!seen.empty()) {
                // The pace has two thresholds: running starts at 10 m or more and ends under 2 m.
                // In between the current pace is kept, so the avatar does not flicker between the
                // two animations.
                if (seen.back() == Action::RUN && a == Action::WALK) {
                    EXPECT_LT(remaining, 2.0f);
                }
                if (seen.back() == Action::WALK && a == Action::RUN) {
                    EXPECT_GE(remaining, 10.0f);
                }
            }
            if (seen.empty() || seen.back() != a) seen.push_back(a);
            // Stored after the checks above, so a change of pace is compared with the distance
            // left on the previous frame, which is what the avatar had to decide on.
            remaining = local->_agent->hasPath() ? local->_agent->remainingDistance() : 0.0f;
            // The first action seen is already IDLE, so the list must hold a second entry before
            // IDLE can mean arrival.
            return seen.size() > 1 && a == Action::IDLE;
        },
        2000);
    ASSERT_TRUE(done);
    // The exact list also rules out a return to running near the end or an idle frame between the
    // two paces.
    EXPECT_EQ(seen, (std::vector<Action>{Action::IDLE, Action::RUN, Action::WALK, Action::IDLE}));
    EXPECT_LT(glm::distance(avatar->transform()->position(), target), 0.5f);
    EXPECT_FALSE(MarkerShown());

    // Reported on the way at both paces, and at rest at the end.
    bool ran = false, walked = false;
    for (const auto& l : hub->locations) {
        EXPECT_EQ(l.PlayerId, "player-1");
        // MoveSpeed carries a code for the action, not metres per second: a run is reported as 2
        // although its animation moves 4 m/s. Elsewhere in these tests 0 is idle, 1 walk, 3 sit, 7
        // drink and 8 pick-up.
        ran = ran || l.MoveSpeed == 2.0f;
        walked = walked || l.MoveSpeed == 1.0f;
    }
    EXPECT_TRUE(ran);
    EXPECT_TRUE(walked);
    ASSERT_FALSE(hub->locations.empty());
    // The last report must be the one at rest, since the receivers would otherwise be left with a
    // walking avatar.
    EXPECT_EQ(hub->locations.back().MoveSpeed, 0.0f);
    EXPECT_NEAR(hub->locations.back().PositionZ, avatar->transform()->position().z, 0.1f);
}

TEST_F(LocalAvatarTest, NoMainCameraLogsEveryFrameAndReadsNoTap) {
    Spawn();
    engine::DestroyImmediate(engine::Camera::main()->gameObject());
    // Opened after the camera is destroyed, so the three messages belong to the three frames run
    // below.
    engine::LogCapture log;
    pointer->isPressed = true;
    loop.RunFrames(3, kFrame);
    EXPECT_EQ(log.Count(engine::LogLevel::Info, "mainCamera is null"), 3u);
}

TEST_F(LocalAvatarTest, HeadLightModesAndItsPlaceOnAModelWithoutUpperChest) {
    Spawn({0, 0, 0}, {.upperChest = false});
    engine::GameObject* light = local->_headLight.get();
    ASSERT_NE(light, nullptr);
    // Parented to the next bone down the spine, so that it goes with the avatar.
    EXPECT_EQ(light->transform()->parent()->gameObject()->name, "Chest");
    EXPECT_TRUE(engine::Approximately(light->transform()->localPosition, Vector3(0, 0.08f, 0.08f)));
    // Passing true includes inactive objects. One of the two lights sits on an inactive child and
    // has to be switched as well.
    auto lights = light->GetComponentsInChildren<engine::Light>(true);
    ASSERT_EQ(lights.size(), 2u);
    for (auto* l : lights) EXPECT_FALSE(l->enabled());

    const glm::vec4 warm(1, 0.8f, 0.6f, 1), white(1, 1, 1, 1);
    struct Step {
        int mode;
        bool on;
        glm::vec4 color;
    };
    // The steps run in sequence on the same lights, so the order matters. White comes first so
    // that mode 1 has a colour to change; modes 0 and -1 then switch the lights off while the
    // colour is still warm.
    for (Step s : {Step{2, true, white}, Step{1, true, warm}, Step{3, true, warm},
                   Step{0, false, warm}, Step{-1, false, warm}}) {
        SCOPED_TRACE(s.mode);
        local->Light(s.mode);
        for (auto* l : lights) {
            EXPECT_EQ(l->enabled(), s.on);
            EXPECT_EQ(l->color, s.color);
        }
    }

    engine::Destroy(avatar);
    // Destroy takes effect with the frame, so the scene is searched only after it has run.
    loop.RunFrame(kFrame);
    EXPECT_EQ(engine::GameObject::Find("TouchEffect(Clone)"), nullptr);
    // The roots are searched as well, because a light that was detached from the avatar and not
    // destroyed would turn up there.
    for (engine::GameObject* root : engine::Scene::Active().Roots())
        EXPECT_NE(root->name, "HeadLight(Clone)");
}

TEST_F(LocalAvatarTest, WaterDeeperThanTheSwimHeightFloatsAndWalkingThereSwims) {
    engine::GameObject* water = engine::GameObject::Create("WaterBlock_50m");
    // The water starts below the floor, so start-up happens on dry land. Raising it later shows
    // that the level is read again while the avatar lives.
    water->transform()->SetPosition({0, -5, 0});
    Spawn();
    // Exactly the swim height deep: still on land.
    water->transform()->SetPosition({0, local->_swimHeight, 0});
    loop.RunFrames(2, kFrame);
    EXPECT_EQ(local->GetAction(), Action::IDLE);
    EXPECT_EQ(local->_agent->baseOffset, 0.0f);

    // Floating begins only when the depth exceeds the swim height, and the body is lifted by the
    // excess: here 0.1 m.
    water->transform()->SetPosition({0, local->_swimHeight + 0.1f, 0});
    loop.RunFrames(2, kFrame);
    EXPECT_EQ(local->GetAction(), Action::FLOAT);
    EXPECT_NEAR(local->_agent->baseOffset, 0.1f, 1e-4f);
    EXPECT_EQ(local->_animator->GetInteger("Swim"), 3);

    Tap({0, 0, 12});
    ASSERT_TRUE(RunUntil([&] { return local->GetAction() == Action::SWIM; }, 200));
    // Swimming measures the lift from the lower float height, so the body rides higher than when
    // it floats: 1.447 - 0.884 = about 0.56 m in place of 0.1 m.
    EXPECT_NEAR(local->_agent->baseOffset, local->_swimHeight + 0.1f - local->_floatHeight, 1e-3f);
    // The body stands the offset above the floor while it swims.
    loop.RunFrames(5, kFrame);
    EXPECT_NEAR(avatar->transform()->position().y, local->_agent->baseOffset, 0.06f);
}

TEST_F(LocalAvatarTest, GroundProbeThatMissesMeasuresTheDepthAtTheAgent) {
    engine::GameObject* water = engine::GameObject::Create("WaterBlock_50m");
    water->transform()->SetPosition({0, 5, 0});
    // Only the collider goes; the navigation mesh remains, so the avatar still has something to
    // stand on while its ground probe finds nothing. With the water at y = 5 the depth at the
    // agent is far over the swim height, hence FLOAT.
    engine::DestroyImmediate(ground);
    // Opened before Spawn, because the probe may already report in the start-up frame.
    engine::LogCapture log;
    Spawn();
    loop.RunFrame(kFrame);
    EXPECT_TRUE(log.ContainsSubstring(engine::LogLevel::Info, "歩行面の裏側"));
    EXPECT_EQ(local->GetAction(), Action::FLOAT);
}

TEST_F(LocalAvatarTest, ReleaseItemActsOnlyOnASlotInUse) {
    Spawn();
    FakeItem* chair = MakeItem(ItemType::CHAIR, Action::SIT, {5, 0, 5}, {5, 0, 5.2f});
    // Move and Ready mean the item is wanted but not yet in use. Releasing then must not touch the
    // item or cancel the approach.
    for (ItemState state : {ItemState::Move, ItemState::Ready}) {
        Slot(ItemType::CHAIR) = {chair, state};
        local->ReleaseItem(ItemType::CHAIR);
        EXPECT_EQ(chair->release, 0);
        EXPECT_EQ(Slot(ItemType::CHAIR)._state, state);
    }
    Slot(ItemType::CHAIR) = {chair, ItemState::Action};
    local->ReleaseItem(ItemType::CHAIR);
    EXPECT_EQ(chair->release, 1);
    EXPECT_EQ(Slot(ItemType::CHAIR)._state, ItemState::None);
    EXPECT_EQ(Slot(ItemType::CHAIR)._item, nullptr);

    // Nothing to throw away: nothing sent, nothing changed.
    local->ThrowAwayItem();
    EXPECT_TRUE(hub->items.empty());
    FakeItem* wood = MakeItem(ItemType::WOODS, Action::PICKUP, {6, 0, 6}, {6, 0, 5.5f});
    // The object's name is what identifies the item in the report to the room, so it is set before
    // the log is thrown away.
    wood->gameObject()->name = "Wood_3";
    Slot(ItemType::WOODS) = {wood, ItemState::Action};
    local->ThrowAwayItem();
    ASSERT_EQ(hub->items.size(), 1u);
    EXPECT_EQ(hub->items[0].Name, "Wood_3");
    EXPECT_EQ(hub->items[0].State, 1);  // Release
    EXPECT_EQ(wood->release, 1);
}

TEST_F(LocalAvatarTest, SlotsReadyInOneFrameActInSlotOrderAndThePickUpIsReportedOnce) {
    Spawn();
    FakeItem* chair = MakeItem(ItemType::CHAIR, Action::SIT, {5, 0, 5}, {0, 0, 0});
    FakeItem* wood = MakeItem(ItemType::WOODS, Action::PICKUP, {6, 0, 6}, {0, 0, 0});
    wood->gameObject()->name = "Wood_1";
    // Both slots are made Ready by hand, which skips the walks and lets the two actions meet in
    // one frame.
    Slot(ItemType::CHAIR) = {chair, ItemState::Ready};
    Slot(ItemType::WOODS) = {wood, ItemState::Ready};
    loop.RunFrame(kFrame);
    EXPECT_EQ(chair->actionItem, 1);
    EXPECT_EQ(wood->actionItem, 1);
    EXPECT_EQ(Slot(ItemType::CHAIR)._state, ItemState::Action);
    EXPECT_EQ(Slot(ItemType::WOODS)._state, ItemState::Action);
    // The flag shows that the sit was carried out before the pick-up took over the action.
    EXPECT_TRUE(local->_animator->GetBool("IsSitting"));
    ASSERT_EQ(hub->items.size(), 1u);
    EXPECT_EQ(hub->items[0].Name, "Wood_1");
    EXPECT_EQ(hub->items[0].State, 0);  // Pickup
    // The pick-up replaced the sit, went out in this frame's report and gave way to idle.
    ASSERT_FALSE(hub->locations.empty());
    EXPECT_EQ(hub->locations.back().MoveSpeed, 8.0f);
    EXPECT_EQ(local->GetAction(), Action::IDLE);
    // The next report is idle again, so the pick-up code is sent for a single frame although its
    // action has no walk or pose to end it.
    loop.RunFrame(kFrame);
    EXPECT_EQ(hub->locations.back().MoveSpeed, 0.0f);
}

TEST_F(LocalAvatarTest, AnAbandonedChairIsSatOnAfterArrivingElsewhere) {
    Spawn();
    FakeItem* chair = MakeItem(ItemType::CHAIR, Action::SIT, {4, 0, 6}, {4, 0, 6.5f});
    loop.RunFrame(kFrame);
    Tap({4, 1, 6});
    EXPECT_EQ(chair->targetOn, 1);
    EXPECT_NE(Slot(ItemType::CHAIR)._state, ItemState::None);
    // The second tap changes the destination but does not clear the chair's slot. When the avatar
    // arrives at (-3, 0, 3), the slot is still waiting and the sit begins from there.
    Tap({-3, 0, 3});  // open ground
    ASSERT_TRUE(RunUntil([&] { return local->GetAction() == Action::SIT; }, 1500));
    EXPECT_EQ(chair->actionItem, 1);
    EXPECT_EQ(Slot(ItemType::CHAIR)._state, ItemState::Action);
    // The approach slides the avatar to the chair's spot and turns it within 100 frames.
    loop.RunFrames(101, kFrame);
    // The seat is the item's spot, (4, 0, 6.5), half a metre from the chair object. The 90 degree
    // turn checked next is the rotation FakeItem returns.
    EXPECT_LT(glm::distance(avatar->transform()->position(), Vector3(4, 0, 6.5f)), 1e-3f);
    EXPECT_LT(engine::AngleBetween(avatar->transform()->rotation(), engine::FromEuler(0, 90, 0)),
              0.01f);
    EXPECT_EQ(local->GetAction(), Action::SIT);
}

TEST_F(LocalAvatarTest, FirstTapOnTheBonfireAfterAStokeOnlyWalksAndFreesTheSlot) {
    Spawn();
    FakeItem* fire = MakeItem(ItemType::BONFIRE, Action::STOKE, {0, 0, 8}, {0, 0, 7.3f});
    loop.RunFrame(kFrame);
    // The state after a stoke: the slot is still in use and the avatar is still in the stoke
    // action. Unlike a carried log, which keeps its slot when another is tapped, the fire is let
    // go by the tap.
    Slot(ItemType::BONFIRE) = {fire, ItemState::Action};
    local->SetAction(Action::STOKE);
    Tap({0, 1, 8});
    EXPECT_EQ(fire->targetOn, 0);
    EXPECT_EQ(fire->release, 1);
    EXPECT_EQ(Slot(ItemType::BONFIRE)._state, ItemState::None);
    EXPECT_TRUE(Walking());
    // Now the slot is free, so the same tap targets the fire in the usual way.
    Tap({0, 1, 8});
    EXPECT_EQ(fire->targetOn, 1);
    EXPECT_EQ(Slot(ItemType::BONFIRE)._state, ItemState::Move);
}

TEST_F(LocalAvatarTest, ReachingTheBonfireWithALogStokesItAndLetsTheLogGo) {
    Spawn();
    engine::GameObject* fireObject = engine::GameObject::Create("Bonfire");
    fireObject->transform()->SetPosition({0, 0, 6});
    // The real bonfire is used here, so it gets a child with a particle system as its flame. The
    // log stays a fake so that its release can be counted.
    engine::GameObject::Create("Flame", fireObject->transform())
        ->AddComponent<engine::ParticleSystem>();
    auto* fire = fireObject->AddComponent<TarnSystem::TarnItemBonfire>();
    FakeItem* wood = MakeItem(ItemType::WOODS, Action::PICKUP, {-5, 0, 5}, {-5, 0, 4.5f});
    wood->gameObject()->name = "Wood_2";
    loop.RunFrame(kFrame);
    const float before = fire->GetFlameSize();

    // The log must be in use at the moment the bonfire slot is Ready. One frame then does both: it
    // stokes the fire and empties the log's slot.
    Slot(ItemType::WOODS) = {wood, ItemState::Action};
    Slot(ItemType::BONFIRE) = {fire, ItemState::Ready};
    loop.RunFrame(kFrame);
    EXPECT_EQ(local->GetAction(), Action::STOKE);
    EXPECT_EQ(Slot(ItemType::BONFIRE)._state, ItemState::Action);
    EXPECT_EQ(Slot(ItemType::WOODS)._state, ItemState::None);
    EXPECT_EQ(wood->release, 1);
    ASSERT_EQ(hub->items.size(), 1u);
    EXPECT_EQ(hub->items[0].Name, "Wood_2");
    EXPECT_EQ(hub->items[0].State, 2);  // Stoke

    // The bonfire's own delay: the flame grows and the new size goes to the room, even when
    // the avatar that stoked is gone meanwhile.
    engine::Destroy(avatar);
    // About 132 frames, a little more than the 2 s delay. The avatar is destroyed before them, so
    // the wait has to run on the bonfire and not on the avatar.
    loop.RunFrames(static_cast<int>(2.2f / kFrame), kFrame);
    ASSERT_EQ(hub->stokes.size(), 1u);
    // 0.2 more than the fire had burnt down to in those 2 s.
    EXPECT_GT(hub->stokes[0], before + 0.19f);
    EXPECT_LE(hub->stokes[0], before + 0.2f);
}

TEST_F(LocalAvatarTest, DrinkOnAChairIsReportedOnceAndOnlyItsFrameTakesRootMotion) {
    Spawn();
    local->SetAction(Action::SIT);
    // The sit state of this controller carries root motion. Ten frames of it would show as a drift
    // if the avatar did not skip it while seated.
    loop.RunFrames(10, kFrame);
    Vector3 seated = avatar->transform()->position();
    EXPECT_LT(glm::distance(seated, Vector3(0.0f)), 0.06f);  // the sit state's motion skipped
    EXPECT_EQ(hub->locations.back().MoveSpeed, 3.0f);

    // The drinking flag is kept per animator and is raised by hand here, so the test does not
    // depend on when the drink states would raise it.
    TarnSystem::TarnStateManager::getInstance(local->_animator.get())->Drinking = true;
    local->SetAction(Action::DRINK);
    loop.RunFrame(kFrame);
    EXPECT_EQ(hub->locations.back().MoveSpeed, 7.0f);
    // The body moves in this one frame because DRINK does not skip root motion as SIT does. By the
    // end of the frame the action is SIT again.
    EXPECT_GT(glm::distance(avatar->transform()->position(), seated), 0.01f);
    EXPECT_EQ(local->GetAction(), Action::SIT);
    std::size_t reports = hub->locations.size();
    Vector3 after = avatar->transform()->position();
    loop.RunFrame(kFrame);
    // One report per frame, and this one carries the sit code again, so the drink was sent once.
    EXPECT_EQ(hub->locations.size(), reports + 1);
    EXPECT_EQ(hub->locations.back().MoveSpeed, 3.0f);
    EXPECT_TRUE(engine::Approximately(avatar->transform()->position(), after));
}

// Inherits the helpers and the TearDown but replaces SetUp without calling the base version,
// because Prepare has to run once, with the motionless controller.
class StuckAvatarTest : public LocalAvatarTest {
  protected:
    // A walk whose animation does not move the body: the avatar is stuck wherever it walks.
    void SetUp() override { Prepare(MakeAvatarController(0.0f, 0.0f)); }
};

TEST_F(StuckAvatarTest, WalkingWithoutProgressNudgesForwardEveryHalfSecond) {
    Spawn();
    // The target is 5 m away, under the 10 m for running, so the avatar walks. Five nudges cover
    // only 1 m of it, so it cannot arrive while the frames are counted.
    Tap({0, 0, 5});
    ASSERT_TRUE(RunUntil([&] { return local->GetAction() == Action::WALK; }, 10));
    std::vector<float> jumps;
    float last = avatar->transform()->position().z;
    for (int frame = 0; frame < 150; ++frame) {
        loop.RunFrame(kFrame);
        float z = avatar->transform()->position().z;
        // The threshold drops rounding noise, so just the visible jumps are collected. Only z is
        // compared, since the way leads straight along that axis.
        if (z - last > 1e-4f) jumps.push_back(z - last);
        last = z;
    }
    // 2.5 s of walking on the spot: five nudges of 0.2 m.
    ASSERT_GE(jumps.size(), 4u);
    // 150 frames hold five half-second periods of 30 frames. Four jumps are accepted too, because
    // the count need not start at the beginning of a period.
    ASSERT_LE(jumps.size(), 5u);
    for (float j : jumps) EXPECT_NEAR(j, 0.2f, 0.02f);
}

}  // namespace
