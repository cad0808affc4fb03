// Message boxes and the progress overlay over the screens.
#include <stdexcept>

#include "engine/Scene.h"
#include "ui/TarnUIController.h"
#include "ui/TarnUIMessage.h"
#include "ui/TarnUIProgress.h"

namespace TarnSystem {

engine::Task<TarnUIMessage::MessageResult> TarnUIController::MessageBoxAsync(
    TarnUIMessage::MessageInfo msgInfo) {
    if (!_uiMessagePrefab)
        throw std::runtime_error("TarnUIController: _uiMessagePrefab is not set");
    // A box of its own at the top level, so that several can be open at once.
    engine::Ref<engine::GameObject> box = engine::Scene::Active().Instantiate(*_uiMessagePrefab);
    // Deactivated and activated again: the box's enable step runs once more and binds it.
    box->SetActive(false);
    auto* message = box->GetComponent<TarnUIMessage>();
    box->SetActive(true);
    if (!message)
        throw std::runtime_error("TarnUIController: the message box has no TarnUIMessage");
    engine::CompletionSource<TarnUIMessage::MessageResult> answer =
        message->WaitUntilButtonClickedAsync(msgInfo);
    TarnUIMessage::MessageResult result = co_await answer;
    if (box) engine::Destroy(box.get());
    co_return result;
}

void TarnUIController::ProgressStart(const std::string& caption) {
    TarnUIProgress* progress = _progress ? _progress->GetComponent<TarnUIProgress>() : nullptr;
    if (_progress) {
        if (!progress)
            throw std::runtime_error("TarnUIController: the overlay has no TarnUIProgress");
        progress->HideLoading();
    } else {
        if (!_uiProgressPrefab)
            throw std::runtime_error("TarnUIController: _uiProgressPrefab is not set");
        _progress = engine::Scene::Active().Instantiate(*_uiProgressPrefab, transform());
        progress = _progress->GetComponent<TarnUIProgress>();
        if (!progress)
            throw std::runtime_error("TarnUIController: the overlay has no TarnUIProgress");
    }
    progress->ShowLoading(caption);
    // Not clamped: an end without a start takes the count below 0, and the flows that start and
    // end captions on their own rely on that.
    _startProgressCount += 1;
}

void TarnUIController::ProgressEnd() {
    if (!_progress) return;
    _startProgressCount -= 1;
    if (_startProgressCount > 0) return;
    auto* progress = _progress->GetComponent<TarnUIProgress>();
    if (!progress) throw std::runtime_error("TarnUIController: the overlay has no TarnUIProgress");
    progress->HideLoading();
}

}  // namespace TarnSystem
