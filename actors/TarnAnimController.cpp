/*
 * Turns an avatar's action into Animator parameter writes and keeps that action as state that can
 * be read back. Idle, walk and run first clear the poses earlier actions left up, while sitting,
 * stoking and the water actions only add their own. The two one-shot actions, drink and pick-up,
 * are ended by a later ResetTrigger call, which changes the stored action alone. Hooks on the
 * drinking states follow the animator itself and mirror the local avatar's drink into
 * TarnStateManager.
 */
#include "actors/TarnAnimController.h"

#include <string>

#include "actors/TarnStateManager.h"
#include "engine/Log.h"
#include "session/TarnAvatarsManager.h"

namespace TarnSystem {

namespace {
// Animator parameters of the avatars' controller.
constexpr const char* kMove = "Move";
constexpr const char* kSwim = "Swim";
constexpr const char* kIsSitting = "IsSitting";
constexpr const char* kIsGroundSitting = "IsGroundSitting";
constexpr const char* kIsStoke = "IsStoke";
constexpr const char* kDrink = "Drink";
constexpr const char* kSittingDrink = "SittingDrink";
constexpr const char* kPickUp = "PickUp";

// Animator values, not ActionDef numbers: RUN is action 2 but writes 5 to Move.
constexpr int kMoveIdle = 0;
constexpr int kMoveWalk = 3;
constexpr int kMoveRun = 5;
constexpr int kSwimLand = 0;
constexpr int kSwimFloat = 3;
constexpr int kSwimSwim = 5;
}  // namespace

TarnAnimController::ActionDef TarnAnimController::GetAction(engine::Animator*) const {
    return _action;
}

void TarnAnimController::ClearMovementState(engine::Animator& animator) {
    // Bools that are already down are not written again, so that a walk does not disturb a
    // transition that reads them.
    for (const char* name : {kIsSitting, kIsGroundSitting, kIsStoke})
        if (animator.GetBool(name)) animator.SetBool(name, false);
    // FLOAT and SWIM raise this value and no other action lowers it, so leaving the water depends
    // on this write.
    animator.SetInteger(kSwim, kSwimLand);
}

void TarnAnimController::SetAction(engine::Animator* animator, ActionDef action) {
    // Stored before the null check, so the action is kept even when there is no animator to drive.
    _action = action;
    if (animator == nullptr) return;
    TarnStateManager* flags = TarnStateManager::getInstance(animator);
    switch (action) {
        case ActionDef::IDLE:
            ClearMovementState(*animator);
            animator->SetInteger(kMove, kMoveIdle);
            flags->SitChair = false;
            flags->SitGrand = false;
            break;
        case ActionDef::WALK:
            ClearMovementState(*animator);
            animator->SetInteger(kMove, kMoveWalk);
            break;
        case ActionDef::RUN:
            ClearMovementState(*animator);
            animator->SetInteger(kMove, kMoveRun);
            break;
        case ActionDef::SIT:
            animator->SetBool(kIsSitting, true);
            flags->SitChair = true;
            break;
        case ActionDef::GROUND_SIT:
            animator->SetBool(kIsGroundSitting, true);
            flags->SitGrand = true;
            break;
        case ActionDef::FLOAT:
            // Written only on change: a repeated write would restart the float blend every frame.
            if (animator->GetInteger(kSwim) != kSwimFloat) animator->SetInteger(kSwim, kSwimFloat);
            break;
        case ActionDef::SWIM:
            if (animator->GetInteger(kSwim) != kSwimSwim) animator->SetInteger(kSwim, kSwimSwim);
            break;
        // The seat picks the trigger. On the ground neither is set: the stored action is DRINK,
        // but the animator gets no write.
        case ActionDef::DRINK:
            if (animator->GetBool(kIsSitting))
                animator->SetTrigger(kSittingDrink);
            else if (!animator->GetBool(kIsGroundSitting))
                animator->SetTrigger(kDrink);
            break;
        case ActionDef::PICKUP:
            animator->SetTrigger(kPickUp);
            break;
        case ActionDef::STOKE:
            // Stays up until the next IDLE, WALK or RUN clears it.
            animator->SetBool(kIsStoke, true);
            break;
    }
}

// DRINK has overwritten the action before it, so the pose is read back from the sitting bools,
// which a drink leaves up. After SIT then DRINK, IsSitting is still true and the action returns to
// SIT. Without an animator it becomes IDLE. Other actions pass through unchanged, so a repeated
// call does nothing.
void TarnAnimController::ResetTrigger(engine::Animator* animator) {
    if (_action == ActionDef::PICKUP) {
        _action = ActionDef::IDLE;
    } else if (_action == ActionDef::DRINK) {
        if (animator != nullptr && animator->GetBool(kIsSitting))
            _action = ActionDef::SIT;
        else if (animator != nullptr && animator->GetBool(kIsGroundSitting))
            _action = ActionDef::GROUND_SIT;
        else
            _action = ActionDef::IDLE;
    }
}

namespace {
// The drink hooks raise and lower the flag only for the local avatar; other avatars only log.
void DrinkHook(engine::Animator& animator, const char* line, bool drinking) {
    engine::GameObject* local = TarnAvatarsManager::getInstance()->GetLocalPlayer();
    // With no local player set, every avatar counts as remote and no flag is written.
    bool isLocal = local != nullptr && local == animator.gameObject();
    engine::Log::Info(std::string(line) + (isLocal ? "[Local]" : "[Remote]"));
    if (isLocal) TarnStateManager::getInstance(&animator)->Drinking = drinking;
}
}  // namespace

// The flag lasts as long as the animator state, so it can stay up after ResetTrigger has already
// ended the DRINK action.
void AnimTriggerEventDrinking::OnStateEnter(engine::Animator& animator,
                                            const engine::AnimatorStateInfo&, int) {
    DrinkHook(animator, "★立ち呑みはじめた", true);
}

void AnimTriggerEventDrinking::OnStateExit(engine::Animator& animator,
                                           const engine::AnimatorStateInfo&, int) {
    DrinkHook(animator, "★立ち呑みほした", false);
}

void AnimTriggerEventSittingDrink::OnStateEnter(engine::Animator& animator,
                                                const engine::AnimatorStateInfo&, int) {
    DrinkHook(animator, "★呑みはじめた", true);
}

// Lowers the same flag as the standing hook, so the last hook to run decides its value.
void AnimTriggerEventSittingDrink::OnStateExit(engine::Animator& animator,
                                               const engine::AnimatorStateInfo&, int) {
    DrinkHook(animator, "★呑みほした", false);
}

}  // namespace TarnSystem
