/*
 * Asks the user one question at a time and turns the click into a result the caller can wait for.
 * OnEnable has to find the elements first; a question then fills them and keeps its completion in
 * _tcs. Both buttons, and the destruction of the box, answer through that completion.
 */
#include "ui/TarnUIMessage.h"

#include <stdexcept>

#include "engine/ui/Controls.h"
#include "engine/ui/Panel.h"
#include "ui/TarnUIBound.h"

namespace TarnSystem {

namespace {

void ShowCaption(engine::Button& button, const std::optional<std::string>& caption) {
    // Flex is set explicitly because an earlier question may have hidden the same button.
    if (caption) {
        button.text = *caption;
        button.style.display = engine::DisplayStyle::Flex;
    } else {
        button.style.display = engine::DisplayStyle::None;
    }
}

}  // namespace

void TarnUIMessage::OnEnable() {
    auto* document = GetComponent<engine::UIDocument>();
    _root = document ? document->rootVisualElement() : nullptr;
    if (!_root) return;
    _title = _root->Q<engine::Label>("LabelTitle");
    _message = _root->Q<engine::Label>("LabelMessage");
    // Off and on again, so that each button has exactly one handler however often this runs.
    if (_button1) _button1->RemoveClickHandler(_handler1);
    if (_button2) _button2->RemoveClickHandler(_handler2);
    // Looked up only after the removal above: the handler ids belong to the buttons bound before.
    _button1 = _root->Q<engine::Button>("Button1");
    _button2 = _root->Q<engine::Button>("Button2");
    // The handlers are held by the buttons, so each checks the reference before it calls into this
    // component.
    engine::Ref<TarnUIMessage> self(this);
    if (_button1)
        _handler1 = _button1->AddClickHandler([self] {
            if (self) self->OnButton1Clicked();
        });
    if (_button2)
        _handler2 = _button2->AddClickHandler([self] {
            if (self) self->OnButton2Clicked();
        });
}

engine::CompletionSource<TarnUIMessage::MessageResult> TarnUIMessage::WaitUntilButtonClickedAsync(
    const MessageInfo& info) {
    // A fresh completion for each question, so that an earlier answer cannot settle this one.
    _tcs = engine::CompletionSource<MessageResult>();
    _closedAnswer = info.ClosedAnswer;
    Bound(_title, "LabelTitle", "TarnUIMessage").text = info.Title;
    Bound(_message, "LabelMessage", "TarnUIMessage").text = info.Message;
    ShowCaption(Bound(_button1, "Button1", "TarnUIMessage"), info.ButtonCaption1);
    ShowCaption(Bound(_button2, "Button2", "TarnUIMessage"), info.ButtonCaption2);
    return *_tcs;
}

void TarnUIMessage::OnDestroy() {
    // After a press this offer changes nothing.
    if (_tcs && _closedAnswer) _tcs->SetResult(*_closedAnswer);
}

void TarnUIMessage::OnButton1Clicked() { Offer(MessageResult::Button1); }

void TarnUIMessage::OnButton2Clicked() { Offer(MessageResult::Button2); }

void TarnUIMessage::Offer(MessageResult result) {
    // Only the first offer completes the question; a click before any question does nothing.
    if (_tcs) _tcs->SetResult(result);
}

}  // namespace TarnSystem
