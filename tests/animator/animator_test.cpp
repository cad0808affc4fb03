/*
 * Checks the Animator by running whole frames: a test writes parameters, runs the loop and then
 * reads the state, the hook calls, the root motion or the bones. Most tests share one small
 * controller, whose hooks append to a common list of events, so the order of calls can be compared
 * as text. SetUp resets the engine context and creates the drink hook before it builds that
 * controller, because SmallController picks the hook up from a global. Time counts from the frame
 * after a state is entered, which explains the frame counts used throughout.
 */
#include "engine/Animator.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/EngineContext.h"
#include "engine/FrameLoop.h"
#include "engine/Log.h"
#include "engine/Scene.h"

using namespace engine;
using Mode = AnimatorConditionMode;
using Type = AnimatorControllerParameterType;

namespace {

// Shared by all recording hooks, so entries from behaviours and from components appear in one
// common order. SetUp empties it.
std::vector<std::string> events;

class RecordingBehaviour : public StateMachineBehaviour {
  public:
    explicit RecordingBehaviour(std::string tag) : tag_(std::move(tag)) {}
    // A behaviour belongs to a controller state, not to an object, so it learns which animator is
    // acting only from the argument. Tests compare this pointer with theirs.
    Animator* lastAnimator = nullptr;
    void OnStateEnter(Animator& animator, const AnimatorStateInfo& info, int layer) override {
        lastAnimator = &animator;
        events.push_back(tag_ + " enter " + info.name + " layer " + std::to_string(layer));
    }
    void OnStateExit(Animator& animator, const AnimatorStateInfo& info, int) override {
        lastAnimator = &animator;
        events.push_back(tag_ + " exit " + info.name);
    }

  private:
    std::string tag_;
};

class ThrowingBehaviour : public StateMachineBehaviour {
  public:
    // Throws on entry, to show that the animator catches and logs it and still calls the remaining
    // hooks.
    void OnStateEnter(Animator&, const AnimatorStateInfo&, int) override {
        throw std::runtime_error("hook broke");
    }
};

// Needs no registration: being an enabled component on the animator's object is enough to be
// called.
class ListenerComponent : public Component, public IAnimatorStateListener {
  public:
    std::string tag = "listener";
    void OnStateEnter(Animator&, const AnimatorStateInfo& info, int) override {
        events.push_back(tag + " enter " + info.name);
    }
    void OnStateExit(Animator&, const AnimatorStateInfo& info, int) override {
        events.push_back(tag + " exit " + info.name);
    }
};

// Reads root motion in the animation-frame step and turns a bone in the late-frame step.
class Mover : public Component {
  public:
    // Must be set before the first frame, as OnAnimatorMove uses it unchecked. The bone may stay
    // null.
    Animator* animator = nullptr;
    Transform* bone = nullptr;
    std::vector<Vector3> deltas;
    std::vector<Vector3> roots;

  protected:
    void OnAnimatorMove() override {
        // One entry per animation step, also when the motion is zero, so the size of the list
        // tells how many steps ran.
        deltas.push_back(animator->deltaPosition());
        roots.push_back(animator->rootPosition());
    }
    void LateUpdate() override {
        // Turns the bone from wherever it stands now, so the turns would add up to 50 degrees in
        // five frames if the animator did not restore the bone before each one.
        if (bone) bone->localRotation = bone->localRotation * AngleAxis(10.0f, kRight);
    }
};

// Lets a test keep hold of the behaviour inside the Drink state. When it is null, SmallController
// makes one of its own.
std::shared_ptr<RecordingBehaviour> drinkHook;

// Idle <-> Walk by "Move", Idle <-> Sit by "IsSitting", Drink from any state by trigger, back to
// Idle after one second.
std::shared_ptr<AnimatorController> SmallController() {
    auto c = std::make_shared<AnimatorController>();
    c->name = "Small";
    c->parameters = {{"Move", Type::Int, 0, false},
                     {"IsSitting", Type::Bool, 0, false},
                     {"Drink", Type::Trigger, 0, false}};
    AnimatorState idle{"Idle", 0.0f, {}, {}};
    // Each transition names its target, its conditions and an optional exit time; with the exit
    // time left empty, the conditions alone decide.
    idle.transitions = {{"Walk", {{"Move", Mode::Greater, 0}}, {}},
                        {"Sit", {{"IsSitting", Mode::If, 0}}, {}}};
    AnimatorState walk{"Walk", 1.5f, {{"Idle", {{"Move", Mode::Equals, 0}}, {}}}, {}};
    AnimatorState sit{"Sit", 0.0f, {{"Idle", {{"IsSitting", Mode::IfNot, 0}}, {}}}, {}};
    auto hook = drinkHook ? drinkHook : std::make_shared<RecordingBehaviour>("drink-hook");
    // Leaves without any condition once one second has been spent in the state. With frames of
    // 0.25 s that is the fourth frame after the one that entered it.
    AnimatorState drink{"Drink", 0.0f, {{"Idle", {}, 1.0f}}, {hook}};
    // The order matters: Idle comes first and is the state the animator starts in, and later tests
    // change states by index, such as 2 for Sit and 3 for Drink.
    c->states = {idle, walk, sit, drink};
    c->anyStateTransitions = {{"Drink", {{"Drink", Mode::If, 0}}, {}}};
    return c;
}

class AnimatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EngineContext::Current().Reset();
        events.clear();
        // Has to exist before SmallController runs below, or the controller would get a hook the
        // tests cannot reach.
        drinkHook = std::make_shared<RecordingBehaviour>("drink-hook");
        object = GameObject::Create("Avatar");
        animator = object->AddComponent<Animator>();
        animator->SetController(SmallController());
    }
    void TearDown() override {
        EngineContext::Current().Reset();
        drinkHook.reset();
    }
    // Empty when the animator has no controller.
    std::string State() const { return animator->GetCurrentAnimatorStateInfo().name; }

    FrameLoop loop;
    GameObject* object = nullptr;
    Animator* animator = nullptr;
};

TEST_F(AnimatorTest, TransitionsFollowParametersOneStepAFrame) {
    struct Case {
        const char* what;
        std::function<void(Animator&)> write;
        const char* expected;
    };
    // The rows build on each other: each starts from the state and parameters the row before left,
    // so they cannot be reordered. Move = 5, written while sitting, has no effect at first because
    // Sit leaves only by IsSitting; it takes effect two rows later, once Idle is reached again.
    const std::vector<Case> cases = {
        {"default state", [](Animator&) {}, "Idle"},
        {"move > 0", [](Animator& a) { a.SetInteger("Move", 3); }, "Walk"},
        {"sitting does not leave walk", [](Animator& a) { a.SetBool("IsSitting", true); }, "Walk"},
        // Walk -> Idle, then the still-true bool takes Idle -> Sit one frame later.
        {"move = 0", [](Animator& a) { a.SetInteger("Move", 0); }, "Idle"},
        {"next frame", [](Animator&) {}, "Sit"},
        {"move while sitting", [](Animator& a) { a.SetInteger("Move", 5); }, "Sit"},
        {"stand up", [](Animator& a) { a.SetBool("IsSitting", false); }, "Idle"},
        {"move still 5", [](Animator&) {}, "Walk"},
        {"drink from any state", [](Animator& a) { a.SetTrigger("Drink"); }, "Drink"},
        {"before exit time", [](Animator&) {}, "Drink"},
    };
    for (const auto& c : cases) {
        c.write(*animator);
        loop.RunFrame(0.25f);
        EXPECT_EQ(State(), c.expected) << c.what;
    }
    animator->SetInteger("Move", 0);
    // Drink was entered at time 0 and the last row brought it to 0.25, so these frames reach 0.5,
    // 0.75 and 1.0, and the third one leaves.
    loop.RunFrames(3, 0.25f);  // one second in Drink in all
    EXPECT_EQ(State(), "Idle");
    // The frame that makes a transition leaves the new state at time 0; its clock starts with the
    // next frame.
    EXPECT_FLOAT_EQ(animator->GetCurrentAnimatorStateInfo().time, 0.0f);
}

TEST_F(AnimatorTest, TriggersAreConsumedByTheTransitionThatReadsThem) {
    loop.RunFrame(0.25f);
    animator->SetTrigger("Drink");
    // GetBool also reads triggers, which shows whether one is still waiting.
    EXPECT_TRUE(animator->GetBool("Drink"));
    loop.RunFrame(0.25f);
    EXPECT_EQ(State(), "Drink");
    EXPECT_FALSE(animator->GetBool("Drink"));

    // Set while Drink plays: the any-state transition does not restart Drink, so the trigger
    // waits and fires once Drink has ended.
    animator->SetTrigger("Drink");
    // The fourth frame reaches the exit time and uses up that frame's one transition, so the
    // animator is in Idle with the trigger still set. The next frame fires it.
    loop.RunFrames(4, 0.25f);
    EXPECT_EQ(State(), "Idle");
    EXPECT_TRUE(animator->GetBool("Drink"));
    loop.RunFrame(0.25f);
    EXPECT_EQ(State(), "Drink");
    EXPECT_FALSE(animator->GetBool("Drink"));

    // A trigger reset before the step never fires.
    loop.RunFrames(5, 0.25f);
    ASSERT_EQ(State(), "Idle");
    animator->SetTrigger("Drink");
    animator->ResetTrigger("Drink");
    loop.RunFrame(0.25f);
    EXPECT_EQ(State(), "Idle");
}

TEST_F(AnimatorTest, HooksReachStateBehavioursAndListenerComponents) {
    auto* listener = object->AddComponent<ListenerComponent>();
    auto* muted = object->AddComponent<ListenerComponent>();
    muted->tag = "muted";
    // Disabled before the first step, so none of its lines may appear in the list below.
    muted->SetEnabled(false);
    LogCapture log;
    Log::SetStderrEnabled(false);

    loop.RunFrame(0.25f);  // the default state is entered on the first step
    animator->SetTrigger("Drink");
    loop.RunFrame(0.25f);
    loop.RunFrames(4, 0.25f);  // Drink ends after one second

    // In each transition the old state's exit hooks run before the new state's enter hooks, and
    // for each of these the state's own behaviours run before the components. Idle has no
    // behaviour, so only the listener reports it.
    const std::vector<std::string> expected = {
        "listener enter Idle",  "listener exit Idle",    "drink-hook enter Drink layer 0",
        "listener enter Drink", "drink-hook exit Drink", "listener exit Drink",
        "listener enter Idle",
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(drinkHook->lastAnimator, animator);

    // A hook that throws is logged; the rest of the step goes on.
    auto controller = SmallController();
    controller->states[0].behaviours.push_back(std::make_shared<ThrowingBehaviour>());
    animator->SetController(controller);
    // Emptied after the controller is set, so the list holds only what the next step adds.
    events.clear();
    loop.RunFrame(0.25f);
    EXPECT_TRUE(log.ContainsSubstring(LogLevel::Error, "hook broke"));
    // The default state is entered anew under the new controller, and the listener hears of it
    // although the behaviour before it threw.
    EXPECT_EQ(events, std::vector<std::string>{"listener enter Idle"});
    Log::SetStderrEnabled(true);
    (void)listener;
}

TEST_F(AnimatorTest, RootMotionIsHandedToTheAnimationFrameStep) {
    // Root motion goes along the object's own forward direction, so after this turn it must show
    // up in x and not in z.
    object->transform()->SetRotation(AngleAxis(90.0f, kUp));  // facing +x
    object->transform()->SetPosition({1.0f, 0.0f, 2.0f});
    auto* mover = object->AddComponent<Mover>();
    mover->animator = animator;
    animator->SetInteger("Move", 3);

    // The first step enters Idle and takes the transition to Walk in the same frame, and the
    // motion of that whole frame already counts as Walk: 1.5 * 0.5 = 0.75.
    loop.RunFrame(0.5f);  // enters Walk: 1.5 m/s along +x
    ASSERT_EQ(mover->deltas.size(), 1u);
    EXPECT_NEAR(mover->deltas[0].x, 0.75f, 1e-5f);
    EXPECT_NEAR(mover->deltas[0].z, 0.0f, 1e-5f);
    // The root position is where the motion would put the object, 1.0 + 0.75, although nothing has
    // moved it yet.
    EXPECT_NEAR(mover->roots[0].x, 1.75f, 1e-5f);
    // The component moves the object itself; the animator leaves it alone.
    EXPECT_NEAR(object->transform()->position().x, 1.0f, 1e-5f);

    // From here the animator moves the object itself, even with a component handling the animation
    // step. It starts from 1.0, because the first frame's motion was only recorded.
    animator->applyRootMotion = true;
    loop.RunFrame(0.5f);
    EXPECT_NEAR(object->transform()->position().x, 1.75f, 1e-5f);

    animator->SetInteger("Move", 0);
    // The state entered in this frame decides the motion, so the frame that leaves Walk adds
    // nothing more.
    loop.RunFrame(0.5f);  // Idle has no root motion
    EXPECT_NEAR(glm::length(mover->deltas.back()), 0.0f, 1e-6f);
    EXPECT_NEAR(object->transform()->position().x, 1.75f, 1e-5f);
}

TEST_F(AnimatorTest, ParameterMisuseWarnsAndChangesNothing) {
    LogCapture log;
    Log::SetStderrEnabled(false);
    // One mistake per line: an unknown name, a bool and a trigger written to an integer, and an
    // integer written to a bool. Each gives one warning, four in all.
    animator->SetInteger("Nope", 1);
    animator->SetBool("Move", true);
    animator->SetInteger("IsSitting", 2);
    animator->SetTrigger("Move");
    EXPECT_EQ(animator->GetInteger("Move"), 0);
    EXPECT_FALSE(animator->GetBool("IsSitting"));
    EXPECT_EQ(log.Messages(LogLevel::Warning).size(), 4u);
    EXPECT_TRUE(log.ContainsSubstring(LogLevel::Warning, "\"Nope\""));

    // Writes are counted whether or not the value changes; the transition's consumption of a
    // trigger counts as a write too.
    animator->SetInteger("Move", 0);
    animator->SetInteger("Move", 0);
    // Only the two valid writes count; the refused SetBool and SetTrigger on Move above do not.
    EXPECT_EQ(animator->ParameterWriteCount("Move"), 2);
    EXPECT_EQ(animator->ParameterWriteCount("IsSitting"), 0);
    animator->SetTrigger("Drink");
    loop.RunFrame(0.25f);
    // One write by SetTrigger and one by the any-state transition that cleared it, both within the
    // animator's first step.
    EXPECT_EQ(animator->ParameterWriteCount("Drink"), 2);

    // Without a controller nothing throws.
    animator->SetController(nullptr);
    animator->SetBool("IsSitting", true);
    loop.RunFrame(0.25f);
    EXPECT_EQ(animator->GetCurrentAnimatorStateInfo().name, "");
    Log::SetStderrEnabled(true);
}

TEST_F(AnimatorTest, FaultyControllersAreRefusedWithTheReason) {
    struct Case {
        // Breaks one thing in a controller that is otherwise valid, so the reason in the message
        // can come only from that change.
        std::function<void(AnimatorController&)> spoil;
        const char* reason;
    };
    // The indices follow SmallController: the first transition of state 0 tests the integer Move,
    // the any-state transition tests the trigger Drink, and the first transition of state 3
    // carries the exit time.
    const std::vector<Case> cases = {
        {[](AnimatorController& c) { c.states.clear(); }, "has no states"},
        {[](AnimatorController& c) { c.states[1].name = "Idle"; }, "state \"Idle\" twice"},
        {[](AnimatorController& c) {
             // The second Move has another type, which shows that the name alone makes a
             // duplicate.
             c.parameters.push_back({"Move", Type::Bool, 0, false});
         },
         "parameter \"Move\" twice"},
        {[](AnimatorController& c) { c.defaultState = "Fly"; }, "\"Fly\" does not exist"},
        {[](AnimatorController& c) { c.states[0].transitions[0].destination = "Fly"; },
         "unknown state \"Fly\""},
        {[](AnimatorController& c) { c.states[0].transitions[0].conditions[0].parameter = "X"; },
         "unknown parameter \"X\""},
        {[](AnimatorController& c) { c.states[0].transitions[0].conditions[0].mode = Mode::If; },
         "does not fit an integer"},
        {[](AnimatorController& c) { c.anyStateTransitions[0].conditions[0].mode = Mode::IfNot; },
         "does not fit a trigger"},
        {[](AnimatorController& c) { c.states[3].transitions[0].exitTime = -1.0f; },
         "negative exit time"},
        {[](AnimatorController& c) { c.states[2].behaviours.push_back(nullptr); },
         "empty behaviour"},
    };
    for (const auto& c : cases) {
        // A new controller for each row, so faults do not pile up.
        auto controller = SmallController();
        c.spoil(*controller);
        try {
            animator->SetController(controller);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test.
            ADD_FAILURE() << "accepted a controller that " << c.reason;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    // The animator kept the controller it had.
    EXPECT_EQ(animator->runtimeAnimatorController()->name, "Small");
}

TEST_F(AnimatorTest, BonesComeFromTheBoneMapAndMayBeMissing) {
    EXPECT_FALSE(animator->isHuman());
    EXPECT_EQ(animator->GetBoneTransform(HumanBodyBones::Head), nullptr);

    // The map is added after the animator and is still found, so the two can be added in either
    // order.
    auto* map = object->AddComponent<HumanoidBoneMap>();
    GameObject* head = GameObject::Create("J_Head", object->transform());
    GameObject* foot = GameObject::Create("J_LeftFoot", object->transform());
    map->SetBone(HumanBodyBones::Head, head->transform());
    map->SetBone(HumanBodyBones::LeftFoot, foot->transform());

    EXPECT_TRUE(animator->isHuman());
    EXPECT_EQ(animator->GetBoneTransform(HumanBodyBones::Head), head->transform());
    EXPECT_EQ(animator->GetBoneTransform(HumanBodyBones::LeftFoot), foot->transform());
    for (auto missing : {HumanBodyBones::LeftEye, HumanBodyBones::RightEye,
                         HumanBodyBones::UpperChest, HumanBodyBones::RightFoot})
        EXPECT_EQ(animator->GetBoneTransform(missing), nullptr);
    // Count marks the end of the enumeration and is no bone; asking for it gives null.
    EXPECT_EQ(animator->GetBoneTransform(HumanBodyBones::Count), nullptr);

    // A destroyed bone reads as missing.
    DestroyImmediate(foot);
    // The map still has its entry for the foot, so this checks that a dead object is noticed on
    // reading.
    EXPECT_EQ(animator->GetBoneTransform(HumanBodyBones::LeftFoot), nullptr);
}

TEST_F(AnimatorTest, BonesReturnToTheBindPoseEveryAnimationStep) {
    auto* map = object->AddComponent<HumanoidBoneMap>();
    GameObject* neck = GameObject::Create("J_Neck", object->transform());
    // Position and rotation are set before the bone is mapped and the first frame runs; this is
    // the pose each step must bring back.
    neck->transform()->localPosition = {0.0f, 1.4f, 0.0f};
    const Quaternion bind = AngleAxis(5.0f, kUp);
    neck->transform()->localRotation = bind;
    map->SetBone(HumanBodyBones::Neck, neck->transform());
    auto* mover = object->AddComponent<Mover>();
    mover->animator = animator;
    mover->bone = neck->transform();

    // The bind pose with exactly one 10 degree turn on top, which must hold after every frame and
    // not just the first.
    const Quaternion once = bind * AngleAxis(10.0f, kRight);
    for (int frame = 0; frame < 5; ++frame) {
        loop.RunFrame(0.25f);
        // The late-frame turn is on top of the bind pose, never on top of the last frame's turn.
        EXPECT_LT(AngleBetween(neck->transform()->localRotation, once), 0.01f) << frame;
    }
    // The mover only turns the bone, so the return to 1.4 must come from the animation step: it
    // restores positions as well as rotations.
    neck->transform()->localPosition = {0.0f, 9.0f, 0.0f};
    loop.RunFrame(0.25f);
    EXPECT_FLOAT_EQ(neck->transform()->localPosition.y, 1.4f);
}

// Each test makes its own frame loop, often at the address the last one had: animators made under
// one loop keep stepping under the next.
TEST(AnimatorFrameLoop, AnimatorsStepUnderEveryNewFrameLoop) {
    // This test has no fixture, so it resets the context itself, here and at its end.
    EngineContext::Current().Reset();
    Animator* animator = nullptr;
    {
        // Destroyed at the end of the block, while the animator lives on in the scene.
        FrameLoop first;
        animator = GameObject::Create("Avatar")->AddComponent<Animator>();
        animator->SetController(SmallController());
        first.RunFrame(0.25f);
    }
    for (int round = 0; round < 2; ++round) {
        FrameLoop next;
        animator->SetInteger("Move", round == 0 ? 3 : 0);
        // The first frame makes the transition and leaves the time at 0; the second brings it to
        // 0.25. A second step in the same frame would show as a larger time.
        next.RunFrames(2, 0.25f);
        EXPECT_EQ(animator->GetCurrentAnimatorStateInfo().name, round == 0 ? "Walk" : "Idle");
        // One step per frame, not one per loop ever made.
        EXPECT_FLOAT_EQ(animator->GetCurrentAnimatorStateInfo().time, 0.25f);
    }
    EngineContext::Current().Reset();
}

}  // namespace

namespace {
// Sets another controller from its exit hook.
class SwappingBehaviour : public StateMachineBehaviour {
  public:
    std::shared_ptr<const AnimatorController> next;
    void OnStateExit(Animator& animator, const AnimatorStateInfo&, int) override {
        // The member is emptied before SetController runs, so an exit hook called again during the
        // swap finds null, and the swap happens only once.
        if (next) animator.SetController(std::exchange(next, nullptr));
    }
};
}  // namespace

// Conditions are read by the parameter they name in their own controller, also when a hook
// replaces the controller in the middle of a transition.
TEST_F(AnimatorTest, AControllerSetFromAHookReadsItsOwnParameters) {
    auto swap = std::make_shared<SwappingBehaviour>();
    auto first = SmallController();
    // Attached to Idle, so leaving Idle triggers the swap in the middle of the transition to Walk.
    first->states[0].behaviours.push_back(swap);
    // The same names in another order, with other transitions.
    auto second = std::make_shared<AnimatorController>();
    second->name = "Second";
    // Move is first in the small controller and third here, so a condition that kept the old
    // position would read Drink instead.
    second->parameters = {{"Drink", Type::Trigger, 0, false},
                          {"IsSitting", Type::Bool, 0, false},
                          {"Move", Type::Int, 7, false}};
    // Holds from the start, because Move defaults to 7 here. The 1 written to the first controller
    // would not satisfy it, so reaching Run proves that the new values are read.
    AnimatorState rest{"Rest", 0.0f, {{"Run", {{"Move", Mode::Greater, 5}}, {}}}, {}};
    AnimatorState run{"Run", 0.0f, {{"Rest", {{"IsSitting", Mode::If, 0}}, {}}}, {}};
    second->states = {rest, run};
    swap->next = second;
    animator->SetController(first);

    loop.RunFrame(0.25f);
    animator->SetInteger("Move", 1);
    loop.RunFrame(0.25f);  // Idle -> Walk fires; Idle's exit hook sets the second controller
    EXPECT_EQ(animator->runtimeAnimatorController(), second);
    // The interrupted transition does not go on to Walk, which the second controller lacks. The
    // animator starts at that controller's first state and waits for the next frame before moving
    // to Run.
    EXPECT_EQ(State(), "Rest");
    EXPECT_EQ(animator->GetInteger("Move"), 7);  // the second controller's default
    loop.RunFrame(0.25f);
    EXPECT_EQ(State(), "Run");
    // Checks a second condition of the new controller, on a parameter that keeps its default until
    // this write.
    animator->SetBool("IsSitting", true);
    loop.RunFrame(0.25f);
    EXPECT_EQ(State(), "Rest");
}
