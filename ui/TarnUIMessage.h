#pragma once
// The message box: one question with up to two buttons, on the message box template's UI
// document ("LabelTitle", "LabelMessage", "Button1", "Button2"). The first click answers the
// question; later clicks change nothing.
#include <memory>
#include <optional>
#include <string>

#include "engine/GameObject.h"
#include "engine/Task.h"

namespace engine {
class Button;
class Label;
class VisualElement;
}  // namespace engine

namespace TarnSystem {

class TarnUIMessage : public engine::Component {
  public:
    enum class MessageResult : int { Button1 = 0, Button2 = 1 };

    struct MessageInfo {
        std::string Title;
        std::string Message;
        // None hides that button.
        std::optional<std::string> ButtonCaption1;
        std::optional<std::string> ButtonCaption2;
        // The answer the question gets when the box goes before any press (the app ends with it
        // open), for a caller that can take one then: it checks its objects after the wait, and
        // the answer does nothing the user did not choose (a cancel). None leaves the question
        // open, for callers that hold what they touch afterwards by plain pointers or whose
        // only answer is an action.
        std::optional<MessageResult> ClosedAnswer;
    };

    // Fills the box and answers the completion of this question. A box whose elements are
    // missing throws std::runtime_error.
    engine::CompletionSource<MessageResult> WaitUntilButtonClickedAsync(const MessageInfo& info);

  protected:
    // Binds the elements and gives each button exactly one click handler.
    void OnEnable() override;
    bool HasUpdate() const override { return false; }
    // A question still open gets its ClosedAnswer, if it has one.
    void OnDestroy() override;

  private:
    void OnButton1Clicked();
    void OnButton2Clicked();
    void Offer(MessageResult result);

    std::shared_ptr<engine::VisualElement> _root;
    std::shared_ptr<engine::Label> _title;
    std::shared_ptr<engine::Label> _message;
    std::shared_ptr<engine::Button> _button1;
    std::shared_ptr<engine::Button> _button2;
    int _handler1 = 0;
    int _handler2 = 0;
    std::optional<engine::CompletionSource<MessageResult>> _tcs;
    std::optional<MessageResult> _closedAnswer;
};

}  // namespace TarnSystem
