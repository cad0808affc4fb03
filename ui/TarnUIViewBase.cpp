/*
 * Holds the defaults for screens that override nothing, and the calls that lead from a screen to
 * its controller and to its own activation. Initialize has to run before ChangeUI, which throws
 * without the controller reference stored there.
 */
#include "ui/TarnUIViewBase.h"

#include <stdexcept>

#include "ui/TarnUIController.h"

namespace TarnSystem {

engine::Task<void> TarnUIViewBase::OnActiveUI() { co_return; }

bool TarnUIViewBase::IsHitMenu(engine::Vector2) { return false; }

void TarnUIViewBase::OnRecieveMessage(engine::GameObject*, const std::string&) {}

// The references are stored first because an override of OnInitialize may already use them.
void TarnUIViewBase::Initialize(TarnUIController* controller, engine::GameObject* gameObject) {
    _controller = controller;
    _gameObject = gameObject;
    OnInitialize();
}

engine::Task<void> TarnUIViewBase::ChangeUI(std::string name) {
    TarnUIController* controller = _controller.get();
    if (!controller) throw std::runtime_error("TarnUIViewBase: the screen has no controller");
    // The switch may outlive this screen's component: nothing of it is touched afterwards.
    engine::Task<void> change = controller->OnChangeUI(std::move(name));
    co_await change;
}

engine::Task<void> TarnUIViewBase::SetActiveUI() {
    engine::Task<void> activation = OnActiveUI();
    co_await activation;
}

}  // namespace TarnSystem
