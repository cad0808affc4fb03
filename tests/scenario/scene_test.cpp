// The camp's scene data: the avatars' animator controller answers each action with its state,
// and the walkable surface covers the ground and the basin but not the wall.
#include "engine/Scene.h"

#include <gtest/gtest.h>

#include "actors/TarnAnimController.h"
#include "app/scene/CampScene.h"
#include "engine/EngineContext.h"
#include "engine/FrameLoop.h"
#include "engine/Resources.h"
#include "engine/navigation/Navigation.h"

namespace {

using hollowfen::scene::CampLayout;
using TarnSystem::TarnAnimController;
using Action = TarnAnimController::ActionDef;

// Each test gets its own fixture, so the scene is built afresh before the body and the engine
// context is reset after it, even when an ASSERT ends the body early.
class CampSceneData : public ::testing::Test {
  protected:
    void SetUp() override { hollowfen::scene::BuildCampScene(); }
    void TearDown() override { engine::EngineContext::Current().Reset(); }
    // Not used by name in the tests: as a member it exists before SetUp builds the scene and
    // outlives the reset in TearDown.
    engine::FrameLoop loop;
};

TEST_F(CampSceneData, EachActionPlaysItsStateAndTheOneOffsReturnToRest) {
    // Fatal when null, because the loops below dereference the controller.
    auto controller = engine::Resources::Load<engine::AnimatorController>("DorvAnimController");
    ASSERT_NE(controller, nullptr);
    struct Case {
        std::vector<Action> actions;  // applied one after the other, a step apart
        const char* state;            // the state playing then
        const char* after;            // the state 2.5 s later
    };
    // Rows with two actions check that the result depends on the state before: DRINK alone plays
    // Drink and ends in Idle, but after SIT it plays SittingDrink and ends in Sit.
    const Case cases[] = {
        {{Action::IDLE}, "Idle", "Idle"},
        {{Action::WALK}, "Walk", "Walk"},
        {{Action::RUN}, "Run", "Run"},
        {{Action::WALK, Action::SWIM}, "Swim", "Swim"},
        {{Action::WALK, Action::FLOAT}, "Float", "Float"},
        {{Action::WALK, Action::SIT}, "Sit", "Sit"},
        {{Action::GROUND_SIT}, "GroundSit", "GroundSit"},
        {{Action::STOKE}, "Stoke", "Stoke"},
        {{Action::SIT, Action::IDLE}, "Idle", "Idle"},
        {{Action::DRINK}, "Drink", "Idle"},
        {{Action::SIT, Action::DRINK}, "SittingDrink", "Sit"},
        {{Action::PICKUP}, "PickUp", "Idle"},
        {{Action::STOKE, Action::PICKUP}, "PickUp", "Stoke"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        engine::GameObject* object = engine::GameObject::Create("Body");
        auto* animator = object->AddComponent<engine::Animator>();
        animator->SetController(controller);
        // A new body and a new action object per row, so no state carries over from the row
        // before.
        TarnAnimController actions;
        animator->Step(0.02f);
        for (Action a : c.actions) {
            actions.SetAction(animator, a);
            // One step per action lets the animator react before the next one is set; the name is
            // read after the last of these.
            animator->Step(0.02f);
        }
        EXPECT_EQ(animator->GetCurrentAnimatorStateInfo().name, c.state);
        // 125 steps of 0.02 s make the 2.5 s, within which a one-off must have ended and a lasting
        // state must still hold.
        for (int i = 0; i < 125; ++i) animator->Step(0.02f);
        EXPECT_EQ(animator->GetCurrentAnimatorStateInfo().name, c.after);
        engine::DestroyImmediate(object);
    }
    // Walking, running and swimming move by root motion; standing and sitting do not.
    for (const auto& state : controller->states) {
        bool moves = state.name == "Walk" || state.name == "Run" || state.name == "Swim";
        // Compared both ways: a listed state without root motion fails, and so does any other
        // state, such as Float, that has some.
        EXPECT_EQ(state.rootMotionSpeed > 0.0f, moves) << state.name;
    }
}

TEST_F(CampSceneData, TheWalkableSurfaceCoversGroundAndBasinButNotTheWall) {
    struct Case {
        const char* what;
        engine::Vector3 at;
        bool walkable;
        float height;
    };
    const Case cases[] = {
        {"the starting point", CampLayout::kStartPoint, true, 0.0f},
        {"by the fire", CampLayout::kBonfire + engine::Vector3(0, 0, -0.7f), true, 0.0f},
        {"the basin floor",
         {CampLayout::kWater.x, CampLayout::kBasinFloor, 0},
         true,
         CampLayout::kBasinFloor},
        {"the basin's slope",
         {17.5f, hollowfen::scene::GroundHeight(17.5f, 0), 0},
         true,
         hollowfen::scene::GroundHeight(17.5f, 0)},
        {"inside the wall", CampLayout::kWallCentre - engine::Vector3(0, 1.2f, 0), false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine::NavMeshHit hit;
        // The search reaches 0.25 around the point, so the wall row also requires that no surface
        // lies that near.
        bool found = engine::NavMesh::SamplePosition(c.at, hit, 0.25f, engine::NavMesh::kAllAreas);
        EXPECT_EQ(found, c.walkable);
        // The wall row's height of 0 is a filler that is compared only if a surface is wrongly
        // found.
        if (found) {
            EXPECT_NEAR(hit.position.y, c.height, 0.2f);
        }
    }
    EXPECT_EQ(hollowfen::scene::GroundHeight(CampLayout::kWater.x, 0), CampLayout::kBasinFloor);
    EXPECT_GT(CampLayout::kWater.y, CampLayout::kBasinFloor);
}

}  // namespace
