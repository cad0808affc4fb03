// The play screen's button-enabling rule, run by the local avatar every animation frame.
#include <stdexcept>

#include "actors/TarnAnimController.h"
#include "actors/TarnStateManager.h"
#include "ui/TarnUI.h"
#include "ui/TarniUIViewPlay.h"

namespace TarnSystem {

void TarnUI::UpdateAction(int actionValue, engine::Animator* animator) {
    if (!_controller || !animator) return;
    TarniUIViewPlay* play = nullptr;
    try {
        play = dynamic_cast<TarniUIViewPlay*>(GetTarnUI("PlayUI"));
    } catch (const std::out_of_range&) {
        return;  // a scene without a play screen: no buttons to enable
    }
    if (!play) return;

    using A = TarnAnimController::ActionDef;
    // A number outside the enumeration matches none of the comparisons below, so the flags alone
    // decide then.
    const auto action = static_cast<A>(actionValue);
    const TarnStateManager& flags = *TarnStateManager::getInstance(animator);
    // Later steps override earlier ones.
    if (action == A::WALK || action == A::RUN || action == A::FLOAT || action == A::SWIM) {
        play->Drinkable(false);
        play->GrandSitable(false);
    } else if (action == A::IDLE) {
        play->Drinkable(true);
        play->GrandSitable(true);
    }
    // Overrides the idle step: full hands can let go of the item but cannot take a drink.
    if (flags.HoldingItem) {
        play->RelaseItem(true);
        play->Drinkable(false);
    }
    // A seated avatar cannot release its item. Idle on a chair while holding something ends with
    // all three buttons off: this step clears release and ground sitting, and the holding step has
    // already cleared drinking.
    if (flags.SitChair) {
        play->RelaseItem(false);
        play->GrandSitable(false);
        if (action == A::IDLE && !flags.HoldingItem) play->Drinkable(true);
    }
    if (flags.SitGrand) {
        play->RelaseItem(false);
        play->Drinkable(false);
        play->GrandSitable(false);
    }
    // Has the last word on drinking. SIT has no branch in the first step, so this is where it gets
    // the drink button.
    if (flags.Drinking)
        play->Drinkable(false);
    else if (!flags.HoldingItem && !flags.SitGrand && (action == A::SIT || action == A::IDLE))
        play->Drinkable(true);
}

}  // namespace TarnSystem
