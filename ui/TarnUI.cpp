/*
 * Passes calls on to the scene's controller and fans chat lines and progress calls out to
 * listeners. Each forwarder reads the controller handle at the moment of the call, so a controller
 * destroyed between two calls is met as null. Where there are listeners, the controller goes
 * first, and an exception from it keeps them from being told.
 */
#include "ui/TarnUI.h"

namespace TarnSystem {

TarnUI* TarnUI::_instance = nullptr;

TarnUI* TarnUI::getInstance() {
    // Made on first use and never replaced; main thread only.
    if (_instance == nullptr) _instance = new TarnUI();
    return _instance;
}

TarnUI::TarnUI() : _fontSize(12.0f) {
    // Looked up once: a controller that appears later is not picked up.
    if (engine::GameObject* object = engine::GameObject::Find("TarnUIController"))
        _controller = object->GetComponent<TarnUIController>();
}

TarnUIController* TarnUI::Controller() const { return _controller.get(); }

// Null covers a missing controller, a destroyed screen and an object without a view. A name that
// is not registered throws std::out_of_range from the controller instead.
TarnUIViewBase* TarnUI::GetTarnUI(const std::string& name) {
    TarnUIController* controller = _controller.get();
    return controller ? controller->GetTarnUI(name) : nullptr;
}

bool TarnUI::IsHitMenu(engine::Vector2 position) {
    TarnUIController* controller = _controller.get();
    return controller ? controller->IsHitMenu(position) : false;
}

TarnSystem::SkyState TarnUI::SkyState() {
    TarnUIController* controller = _controller.get();
    return controller ? controller->_skyState : TarnSystem::SkyState::Noon;
}

void TarnUI::SetSkyState(TarnSystem::SkyState skyState, bool bNeedSync) {
    if (TarnUIController* controller = _controller.get())
        controller->SetSkyState(skyState, bNeedSync);
}

void TarnUI::SetAudioVolume(const std::string& name, float volume) {
    if (TarnUIController* controller = _controller.get()) controller->SetAudioVolume(name, volume);
}

void TarnUI::OnRecieveMessage(engine::GameObject* sender, const std::string& message) {
    if (TarnUIController* controller = _controller.get())
        controller->OnRecieveMessage(sender, message);
    // A copy, so that a listener may remove itself.
    auto listeners = messageListeners_;
    // The loop runs over the copy, so a listener removed by an earlier one is still called in this
    // round, and one added now is first told next time.
    for (const auto& [id, listener] : listeners) listener(sender, message);
}

void TarnUI::ProgressStart(const std::string& caption) {
    if (TarnUIController* controller = _controller.get()) controller->ProgressStart(caption);
    TellProgress(true, caption);
}

// Listeners hear every end, while the controller counts: after two starts and two ends they have
// had four calls, but the overlay is hidden only at the second end.
void TarnUI::ProgressEnd() {
    if (TarnUIController* controller = _controller.get()) controller->ProgressEnd();
    TellProgress(false, "");
}

// Without a controller the ramp never reports that it is complete.
bool TarnUI::UpdateWhiteoutIntensity(bool bRaise) {
    TarnUIController* controller = _controller.get();
    return controller ? controller->UpdateWhiteoutIntensity(bRaise) : false;
}

// The counter is shared with the message listeners, so an id from one list matches nothing in the
// other.
int TarnUI::AddProgressListener(ProgressListener listener) {
    int id = nextListenerId_++;
    progressListeners_.emplace_back(id, std::move(listener));
    return id;
}

void TarnUI::RemoveProgressListener(int id) {
    std::erase_if(progressListeners_, [id](const auto& entry) { return entry.first == id; });
}

int TarnUI::AddMessageListener(MessageListener listener) {
    int id = nextListenerId_++;
    messageListeners_.emplace_back(id, std::move(listener));
    return id;
}

void TarnUI::RemoveMessageListener(int id) {
    std::erase_if(messageListeners_, [id](const auto& entry) { return entry.first == id; });
}

void TarnUI::TellProgress(bool started, const std::string& caption) {
    // A copy, so that a listener may remove itself.
    auto listeners = progressListeners_;
    for (const auto& [id, listener] : listeners) listener(started, caption);
}

}  // namespace TarnSystem
