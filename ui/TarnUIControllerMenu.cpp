// The controller's members that reach into the room's screens: the menu over the play screen.
#include <stdexcept>

#include "engine/ui/Panel.h"
#include "ui/TarnUIController.h"
#include "ui/TarnUIViewMenu.h"
#include "voice/VivoxVoiceManager.h"

namespace TarnSystem {

engine::Task<TarnUIViewMenu::MenuResult> TarnUIController::MenuAsync(
    VivoxVoiceManager* vivoxVoiceManager) {
    engine::Ref<TarnUIController> self = this;
    engine::GameObject* instance = Lookup("MenuUI").instance.get();
    auto* menuComponent = instance ? instance->GetComponent<TarnUIViewMenu>() : nullptr;
    if (!menuComponent) throw std::runtime_error("MenuAsync: \"MenuUI\" carries no menu");
    engine::Ref<engine::UIDocument> document = instance->GetComponent<engine::UIDocument>();
    engine::Ref<TarnUIViewMenu> menu = menuComponent;

    // An earlier showing that a switch hid before any press ends here, before this one shows.
    menu->CloseOpenWait();
    // Over the displayed screen: nothing is hidden.
    SetUIActive(document.get(), true);
    menu->_vivoxVoiceManage = vivoxVoiceManager;
    auto active = menu->SetActiveUI();
    co_await active;
    if (!menu) throw std::runtime_error("MenuAsync: the menu went while it was shown");
    auto wait = menu->WaitMenuButtonClickedAsync();
    const TarnUIViewMenu::MenuResult result = co_await wait;
    // The wait also ends when the app is ending and the screens are torn down.
    if (self && document && !self->gameObject()->destroyPending())
        self->SetUIActive(document.get(), false);
    co_return result;
}

}  // namespace TarnSystem
