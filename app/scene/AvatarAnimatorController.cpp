/*
 * Builds the avatars' state machine from a table of resting states plus three one-off animations.
 * Each table row carries the conditions that select it, and those same conditions serve as the
 * transition into that state from every other one. Resting states link to the one-offs and to each
 * other, while one-offs link only back to resting states. The parameter names here are the
 * contract with the code that sets them.
 */
#include "app/scene/AvatarAnimatorController.h"

#include <string>
#include <vector>

#include "actors/TarnAnimController.h"

namespace hollowfen::scene {

using engine::AnimatorCondition;
using engine::AnimatorConditionMode;
using engine::AnimatorControllerParameterType;
using engine::AnimatorState;
using engine::AnimatorTransition;

namespace {

AnimatorCondition If(const char* p) { return {p, AnimatorConditionMode::If, 0}; }
AnimatorCondition IfNot(const char* p) { return {p, AnimatorConditionMode::IfNot, 0}; }
AnimatorCondition Equals(const char* p, int v) { return {p, AnimatorConditionMode::Equals, v}; }

struct Resting {
    const char* name;
    float rootMotionSpeed;
    // Reused unchanged for entry from another resting state and for the return from a one-off.
    std::vector<AnimatorCondition> when;  // what the parameters read while it plays
};

// The states an avatar stays in, each with the parameter values that select it. The conditions
// exclude one another, so from any state at most one of them holds.
std::vector<Resting> RestingStates() {
    // Stoking outranks sitting, sitting outranks ground sitting, and all three outrank movement.
    // With IsSitting and IsGroundSitting both true, only Sit matches, because GroundSit requires
    // IsSitting to be false.
    const std::vector<AnimatorCondition> onFoot = {IfNot("IsStoke"), IfNot("IsSitting"),
                                                   IfNot("IsGroundSitting")};
    // Adds the movement test to the on-foot conditions. Swim is tested before Move matters: Swim 0
    // with Move 3 selects Walk, but Swim 5 selects Swim whatever Move holds. A value outside the
    // table, such as Move 1 with Swim 0, matches no on-foot state, so no resting transition fires
    // and the current state stays.
    auto with = [&](std::initializer_list<AnimatorCondition> more) {
        std::vector<AnimatorCondition> all = onFoot;
        all.insert(all.end(), more);
        return all;
    };
    return {
        {"Idle", 0.0f, with({Equals("Swim", 0), Equals("Move", 0)})},
        {"Walk", 1.4f, with({Equals("Swim", 0), Equals("Move", 3)})},
        {"Run", 4.0f, with({Equals("Swim", 0), Equals("Move", 5)})},
        {"Float", 0.0f, with({Equals("Swim", 3)})},
        {"Swim", 1.2f, with({Equals("Swim", 5)})},
        {"Sit", 0.0f, {IfNot("IsStoke"), If("IsSitting")}},
        {"GroundSit", 0.0f, {IfNot("IsStoke"), IfNot("IsSitting"), If("IsGroundSitting")}},
        {"Stoke", 0.0f, {If("IsStoke")}},
    };
}

}  // namespace

std::shared_ptr<engine::AnimatorController> MakeAvatarAnimatorController() {
    auto controller = std::make_shared<engine::AnimatorController>();
    controller->name = "DorvAnimController";
    using T = AnimatorControllerParameterType;
    // Conditions refer to these by name, so a renamed parameter must change here, in the table and
    // in the one-off triggers together.
    controller->parameters = {
        {"Move", T::Int, 0, false},
        {"Swim", T::Int, 0, false},
        {"IsSitting", T::Bool, 0, false},
        {"IsGroundSitting", T::Bool, 0, false},
        {"IsStoke", T::Bool, 0, false},
        {"Drink", T::Trigger, 0, false},
        {"SittingDrink", T::Trigger, 0, false},
        {"PickUp", T::Trigger, 0, false},
    };

    const std::vector<Resting> resting = RestingStates();
    // From a state that has finished its one-off animation back to whichever resting state the
    // parameters now select.
    auto backToRest = [&](float after) {
        // One transition per resting state, each with the same exit value. Since the conditions
        // exclude one another, the order of this list does not affect the result.
        std::vector<AnimatorTransition> out;
        for (const Resting& r : resting) out.push_back({r.name, r.when, after});
        return out;
    };
    // The one-off animations come first, so a trigger wins over a resting state's change.
    const std::vector<AnimatorTransition> oneOffs = {
        {"PickUp", {If("PickUp")}, std::nullopt},
        {"SittingDrink", {If("SittingDrink")}, std::nullopt},
        {"Drink", {If("Drink")}, std::nullopt},
    };
    for (const Resting& r : resting) {
        AnimatorState state;
        state.name = r.name;
        state.rootMotionSpeed = r.rootMotionSpeed;
        state.transitions = oneOffs;
        // Links to the other seven states and skips itself, so a state whose conditions still hold
        // is not restarted. The names are compared as text, not as pointers.
        for (const Resting& other : resting)
            if (std::string(other.name) != r.name)
                state.transitions.push_back({other.name, other.when, std::nullopt});
        controller->states.push_back(std::move(state));
    }

    // The one-offs have no transitions to one another: a drink cannot cut into a pick-up, and the
    // way out is through a resting state.
    AnimatorState pickUp{"PickUp", 0.0f, backToRest(1.0f), {}};
    // Both drinking states carry a hook component, created anew for each controller.
    AnimatorState drink{"Drink",
                        0.0f,
                        backToRest(2.0f),
                        {std::make_shared<TarnSystem::AnimTriggerEventDrinking>()}};
    AnimatorState sittingDrink{"SittingDrink",
                               0.0f,
                               backToRest(2.0f),
                               {std::make_shared<TarnSystem::AnimTriggerEventSittingDrink>()}};
    controller->states.push_back(std::move(pickUp));
    controller->states.push_back(std::move(drink));
    controller->states.push_back(std::move(sittingDrink));
    controller->defaultState = "Idle";
    // Comes last, when every state that a transition or the default names has been added.
    controller->Validate();
    return controller;
}

}  // namespace hollowfen::scene
