/*
 * Wraps the controller's message box for plain notices, where the caller only waits and needs no
 * answer.
 */
#include "ui/TarnUIViewElements.h"

#include "ui/TarnUIController.h"
#include "ui/TarnUIMessage.h"

namespace TarnSystem {

engine::Task<void> ShowOkBox(TarnUIController* controller, std::string title, std::string message) {
    if (!controller) throw std::runtime_error("the screen has no controller");
    TarnUIMessage::MessageInfo info;
    info.Title = std::move(title);
    info.Message = std::move(message);
    // The second caption stays empty, which hides that button. ClosedAnswer is unset too, so only
    // a press completes the wait.
    info.ButtonCaption1 = "OK";
    engine::Task<TarnUIMessage::MessageResult> box = controller->MessageBoxAsync(std::move(info));
    co_await box;
}

}  // namespace TarnSystem
