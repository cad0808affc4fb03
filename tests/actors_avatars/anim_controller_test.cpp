// Avatar actions: the animator parameters each action writes, the return of drink and pick-up to
// the resting action, the per-animator flags and the drink hooks.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "actors/TarnAnimController.h"
#include "actors/TarnStateManager.h"
#include "avatar_test_scene.h"
#include "engine/EngineContext.h"
#include "engine/Log.h"
#include "engine/Scene.h"

namespace {

using namespace hollowfen::test;
using engine::Animator;
using TarnSystem::TarnAnimController;
using TarnSystem::TarnStateManager;
using Action = TarnAnimController::ActionDef;

// The parameters whose writes are counted, the same eight that MakeAvatarController declares. One
// added there but not here would be written without any test noticing.
const std::vector<std::string> kParameters = {"Move",    "Swim",  "IsSitting",    "IsGroundSitting",
                                              "IsStoke", "Drink", "SittingDrink", "PickUp"};

// Gives each test one avatar object with an animator and the full avatar controller. No session is
// joined, so a test that needs a local avatar calls JoinSession itself.
class AnimControllerTest : public ::testing::Test {
  protected:
    // Session and engine context are shared by the tests in the process, so both are reset here
    // and again in TearDown, whatever an earlier test left.
    void SetUp() override {
        ResetSession();
        engine::EngineContext::Current().Reset();
        object = engine::GameObject::Create("Avatar");
        animator = object->AddComponent<Animator>();
        animator->SetController(MakeAvatarController());
    }
    void TearDown() override {
        ResetSession();
        engine::EngineContext::Current().Reset();
    }
    // The counts are running totals, so a test takes one snapshot before and one after and
    // compares the difference.
    std::map<std::string, int> Writes() const {
        std::map<std::string, int> w;
        for (const auto& p : kParameters) w[p] = animator->ParameterWriteCount(p);
        return w;
    }

    engine::FrameLoop loop;
    // Not owned by the fixture. One test destroys the object itself; after that neither pointer
    // may be used, and TearDown uses neither.
    engine::GameObject* object = nullptr;
    Animator* animator = nullptr;
};

// One row of the table test. A parameter missing from writes must not be written at all, while
// ints and bools check just the values they list.
struct WriteCase {
    const char* name;
    std::function<void(Animator&)> before;  // the animator's state before the actions
    std::vector<Action> actions;
    std::map<std::string, int> writes;  // writes made by the actions, per parameter
    std::map<std::string, int> ints;    // integer values afterwards
    std::map<std::string, bool> bools;  // bool and trigger values afterwards
};

// Counting writes shows more than reading values would: a second FLOAT finds Swim at 3 and must
// not set it again, though the value would look the same either way.
TEST_F(AnimControllerTest, EachActionWritesOnlyItsParameters) {
    auto none = [](Animator&) {};
    const std::vector<WriteCase> cases = {
        {"walk from rest writes Swim and Move only",
         none,
         {Action::WALK},
         {{"Swim", 1}, {"Move", 1}},
         {{"Move", 3}, {"Swim", 0}},
         {}},
        {"run lowers only the bools that are up",
         [](Animator& a) {
             // These two writes come before the snapshot, so the one write counted for each is RUN
             // lowering it. IsGroundSitting was not raised and gets no write.
             a.SetBool("IsSitting", true);
             a.SetBool("IsStoke", true);
         },
         {Action::RUN},
         {{"IsSitting", 1}, {"IsStoke", 1}, {"Swim", 1}, {"Move", 1}},
         {{"Move", 5}},
         {{"IsSitting", false}, {"IsStoke", false}, {"IsGroundSitting", false}}},
        {"sit from a walk keeps Move and leaves Swim",
         none,
         {Action::WALK, Action::SIT},
         {{"Swim", 1}, {"Move", 1}, {"IsSitting", 1}},
         {{"Move", 3}},
         {{"IsSitting", true}}},
        {"ground sit",
         none,
         {Action::GROUND_SIT},
         {{"IsGroundSitting", 1}},
         {},
         {{"IsGroundSitting", true}}},
        {"float twice writes Swim once",
         none,
         {Action::FLOAT, Action::FLOAT},
         {{"Swim", 1}},
         {{"Swim", 3}},
         {}},
        {"swim when already swimming writes nothing",
         [](Animator& a) { a.SetInteger("Swim", 5); },
         {Action::SWIM},
         {},
         {{"Swim", 5}},
         {}},
        {"idle clears the movement state",
         [](Animator& a) { a.SetBool("IsGroundSitting", true); },
         {Action::IDLE},
         {{"IsGroundSitting", 1}, {"Swim", 1}, {"Move", 1}},
         {{"Move", 0}},
         {{"IsGroundSitting", false}}},
        {"standing drink", none, {Action::DRINK}, {{"Drink", 1}}, {}, {{"Drink", true}}},
        {"drink on a chair",
         [](Animator& a) { a.SetBool("IsSitting", true); },
         {Action::DRINK},
         {{"SittingDrink", 1}},
         {},
         {{"SittingDrink", true}, {"Drink", false}}},
        {"drink on the ground fires nothing",
         [](Animator& a) { a.SetBool("IsGroundSitting", true); },
         {Action::DRINK},
         {},
         {},
         {}},
        {"pick-up", none, {Action::PICKUP}, {{"PickUp", 1}}, {}, {{"PickUp", true}}},
        {"stoke keeps Move",
         [](Animator& a) { a.SetInteger("Move", 3); },
         {Action::STOKE},
         {{"IsStoke", 1}},
         {{"Move", 3}},
         {{"IsStoke", true}}},
        {"a value outside the actions writes nothing", none, {static_cast<Action>(42)}, {}, {}, {}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller for each row keeps the values of one case out of the next. The counts
        // need no such care because only differences are compared.
        animator->SetController(MakeAvatarController());
        c.before(*animator);
        // Taken after the preparation, so the writes made by before are left out.
        auto before = Writes();
        TarnAnimController ctrl;
        for (Action a : c.actions) ctrl.SetAction(animator, a);
        // The action is stored even when no parameter changes, as with a drink on the ground or
        // the value 42.
        EXPECT_EQ(ctrl._action, c.actions.back());
        auto after = Writes();
        for (const auto& p : kParameters) {
            auto it = c.writes.find(p);
            // A parameter the row does not list is expected to show a difference of 0, so a stray
            // write to any of the eight fails here.
            EXPECT_EQ(after[p] - before[p], it == c.writes.end() ? 0 : it->second) << p;
        }
        for (const auto& [p, v] : c.ints) EXPECT_EQ(animator->GetInteger(p), v) << p;
        // No frame runs in this test, so a trigger that was fired has not been used up by a
        // transition and still reads as true.
        for (const auto& [p, v] : c.bools) EXPECT_EQ(animator->GetBool(p), v) << p;
    }
}

// The flags in the state record live apart from the animator's bools: RUN lowers IsSitting, as the
// table above shows, yet leaves SitChair up. Both flags can be up together, because a ground sit
// does not lower the chair flag.
TEST_F(AnimControllerTest, SittingFlagsFollowSitGroundSitAndOnlyIdleClearsThem) {
    TarnAnimController ctrl;
    // Fetched once; the later checks rely on SetAction changing this same record.
    TarnStateManager* flags = TarnStateManager::getInstance(animator);
    ctrl.SetAction(animator, Action::SIT);
    ctrl.SetAction(animator, Action::GROUND_SIT);
    EXPECT_TRUE(flags->SitChair);
    EXPECT_TRUE(flags->SitGrand);
    ctrl.SetAction(animator, Action::WALK);
    ctrl.SetAction(animator, Action::RUN);
    EXPECT_TRUE(flags->SitChair);
    EXPECT_TRUE(flags->SitGrand);
    ctrl.SetAction(animator, Action::IDLE);
    EXPECT_FALSE(flags->SitChair);
    EXPECT_FALSE(flags->SitGrand);
}

// Only DRINK and PICKUP are left by the reset. A drink goes back to whichever sitting bool is up,
// otherwise to IDLE, whereas a pick-up ends in IDLE even with IsSitting up.
TEST_F(AnimControllerTest, ResetTriggerReturnsDrinkAndPickUpToTheRestingAction) {
    struct Case {
        Action from;
        bool sitting;
        bool groundSitting;
        Action to;
    };
    const std::vector<Case> cases = {
        {Action::PICKUP, true, false, Action::IDLE},
        {Action::DRINK, true, false, Action::SIT},
        {Action::DRINK, false, true, Action::GROUND_SIT},
        {Action::DRINK, false, false, Action::IDLE},
        {Action::STOKE, false, false, Action::STOKE},
        {Action::SIT, true, false, Action::SIT},
        {Action::SWIM, false, false, Action::SWIM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.from));
        // Set on the animator directly, because going through SetAction would also change the
        // stored action.
        animator->SetBool("IsSitting", c.sitting);
        animator->SetBool("IsGroundSitting", c.groundSitting);
        auto before = Writes();
        TarnAnimController ctrl;
        // Assigned without SetAction so that no trigger is fired and the animator holds just the
        // two bools above.
        ctrl._action = c.from;
        ctrl.ResetTrigger(animator);
        EXPECT_EQ(ctrl._action, c.to);
        // The reset changes the stored action alone; comparing the maps covers all eight
        // parameters.
        EXPECT_EQ(Writes(), before);
    }
}

// Drinking on the ground fires no trigger, but the action is stored. IsGroundSitting is still up
// from the first call, and that is what leads the reset back to GROUND_SIT. The null animator
// shows that GetAction answers from the stored value here.
TEST_F(AnimControllerTest, DrinkOnGroundStoresDrinkAndResetsToGroundSit) {
    TarnAnimController ctrl;
    ctrl.SetAction(animator, Action::GROUND_SIT);
    ctrl.SetAction(animator, Action::DRINK);
    EXPECT_EQ(ctrl.GetAction(nullptr), Action::DRINK);
    ctrl.ResetTrigger(animator);
    EXPECT_EQ(ctrl._action, Action::GROUND_SIT);
}

TEST_F(AnimControllerTest, StateRecordsArePerAnimatorAndNewAnimatorsStartFresh) {
    TarnStateManager* first = TarnStateManager::getInstance(animator);
    EXPECT_EQ(TarnStateManager::getInstance(animator), first);
    // Raised so that a record wrongly handed on to a later animator would give itself away.
    first->HoldingItem = true;
    first->Drinking = true;

    // From here on first is only compared as an address; its fields are not read again.
    engine::DestroyImmediate(object);
    // Whatever memory the next animator takes, its record is a new one.
    for (int i = 0; i < 4; ++i) {
        auto* other = engine::GameObject::Create("Other")->AddComponent<Animator>();
        TarnStateManager* record = TarnStateManager::getInstance(other);
        EXPECT_NE(record, first);
        EXPECT_FALSE(record->Drinking);
        EXPECT_FALSE(record->SitChair);
        EXPECT_FALSE(record->SitGrand);
        EXPECT_FALSE(record->HoldingItem);
        // Destroyed inside the loop, so that the next round's animator may be given the same
        // memory.
        engine::DestroyImmediate(other->gameObject());
    }
}

// Runs real frames, because the log lines and the flag come from the behaviours on the
// controller's drink states and not from SetAction.
TEST_F(AnimControllerTest, DrinkHooksRaiseTheFlagOnTheLocalAvatarOnlyAndLogBoth) {
    engine::LogCapture log;
    engine::GameObject* remoteObject = engine::GameObject::Create("Remote");
    auto* remote = remoteObject->AddComponent<Animator>();
    remote->SetController(MakeAvatarController());
    // Registers the fixture's object under the joined player's own id, which makes it the local
    // avatar. The second object is not registered and so counts as remote.
    JoinSession(std::make_shared<RecordingHub>(), "local-1", object);

    TarnAnimController localCtrl, remoteCtrl;
    localCtrl.SetAction(animator, Action::DRINK);
    remoteCtrl.SetAction(remote, Action::DRINK);
    loop.RunFrames(2, kFrame);  // into the drink states
    EXPECT_TRUE(log.Contains(engine::LogLevel::Info, "★立ち呑みはじめた[Local]"));
    EXPECT_TRUE(log.Contains(engine::LogLevel::Info, "★立ち呑みはじめた[Remote]"));
    EXPECT_TRUE(TarnStateManager::getInstance(animator)->Drinking);
    EXPECT_FALSE(TarnStateManager::getInstance(remote)->Drinking);

    loop.RunFrames(70, kFrame);  // the drink state ends after a second
    EXPECT_TRUE(log.Contains(engine::LogLevel::Info, "★立ち呑みほした[Local]"));
    EXPECT_TRUE(log.Contains(engine::LogLevel::Info, "★立ち呑みほした[Remote]"));
    EXPECT_FALSE(TarnStateManager::getInstance(animator)->Drinking);

    // The sitting drink, with no local avatar at all: every animator is someone else's.
    ResetSession();
    TarnAnimController sitCtrl;
    // SittingDrink can only be entered from the Sit state, so the avatar has to sit and get its
    // frames before the drink is asked for. The standing drink has returned to Idle by now, from
    // where Sit can be reached.
    sitCtrl.SetAction(animator, Action::SIT);
    loop.RunFrames(2, kFrame);
    sitCtrl.SetAction(animator, Action::DRINK);
    loop.RunFrames(2, kFrame);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Info, "★呑みはじめた[Remote]"));
    // The hook has logged the start, but without a local avatar the flag stays down.
    EXPECT_FALSE(TarnStateManager::getInstance(animator)->Drinking);
    loop.RunFrames(70, kFrame);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Info, "★呑みほした[Remote]"));
}

}  // namespace
