#pragma once
// An avatar's current action and the animator parameters it drives, and the two animation-state
// hooks that follow a drink on the local avatar.
//
// The action numbering travels to the other clients in every location report (as a float), so
// it is part of the room protocol and must not change.
#include <cstdint>

#include "engine/Animator.h"

namespace TarnSystem {

class TarnAnimController {
  public:
    enum class ActionDef : std::int32_t {
        IDLE = 0,
        WALK = 1,
        RUN = 2,
        SIT = 3,
        GROUND_SIT = 4,
        FLOAT = 5,
        SWIM = 6,
        DRINK = 7,   // lives until the next location report
        PICKUP = 8,  // lives until the next location report
        STOKE = 9,
    };

    // The current action. The animator argument is not used.
    ActionDef GetAction(engine::Animator* animator) const;
    // Stores the action, whatever its value, and writes the animator parameters it stands for;
    // a value outside the enumeration writes nothing.
    void SetAction(engine::Animator* animator, ActionDef action);
    // Turns a reported DRINK or PICKUP back into the resting action; writes no parameter.
    void ResetTrigger(engine::Animator* animator);

    ActionDef _action = ActionDef::IDLE;

  private:
    // Lowers the sitting and stoking bools that are up and leaves the water.
    static void ClearMovementState(engine::Animator& animator);
};

// On the standing-drink state of the avatars' animator controller.
class AnimTriggerEventDrinking : public engine::StateMachineBehaviour {
  public:
    void OnStateEnter(engine::Animator& animator, const engine::AnimatorStateInfo& stateInfo,
                      int layerIndex) override;
    void OnStateExit(engine::Animator& animator, const engine::AnimatorStateInfo& stateInfo,
                     int layerIndex) override;
};

// On the sitting-drink state of the avatars' animator controller.
class AnimTriggerEventSittingDrink : public engine::StateMachineBehaviour {
  public:
    void OnStateEnter(engine::Animator& animator, const engine::AnimatorStateInfo& stateInfo,
                      int layerIndex) override;
    void OnStateExit(engine::Animator& animator, const engine::AnimatorStateInfo& stateInfo,
                     int layerIndex) override;
};

}  // namespace TarnSystem
