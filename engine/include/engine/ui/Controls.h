#pragma once
// The controls: labels, buttons, text fields, dropdowns, sliders, scroll views and images.
//
// Setting a control's value from code raises its ChangeEvent as a user's change does, but only
// when the value actually changes; SetValueWithoutNotify changes it silently.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ui/VisualElement.h"

namespace engine {

class Texture2D;

class TextElement : public VisualElement {
  public:
    explicit TextElement(std::string content = {}) : text(std::move(content)) {}
    std::string_view typeName() const override { return "TextElement"; }
    const std::string* measuredText() const override { return &text; }
    std::string text;
};

class Label : public TextElement {
  public:
    using TextElement::TextElement;
    std::string_view typeName() const override { return "Label"; }
};

class Button : public TextElement {
  public:
    using TextElement::TextElement;
    std::string_view typeName() const override { return "Button"; }

    // Click handlers, run in the order added. Returns an id for RemoveClickHandler.
    int AddClickHandler(std::function<void()> handler);
    void RemoveClickHandler(int id);
    // What a tap on the button does: runs every handler unless the button is disabled in the
    // hierarchy. A handler that throws is logged and the others still run.
    void Click();

  protected:
    bool HandlePointerDown(const Vector2&) override { return true; }
    void HandlePointerUp(const Vector2&, bool over) override {
        if (over) Click();
    }

  private:
    struct Handler {
        int id;
        std::function<void()> run;
    };
    std::vector<Handler> handlers_;
    int nextId_ = 1;
};

// A text input. While it has the focus it takes typed text at its end, Backspace removes the last
// character, and Enter in a single-line field sends a SubmitEvent (a multi-line one takes a line
// feed). Taking the focus shows the soft keyboard through the device services; losing it hides it.
class TextField : public VisualElement {
  public:
    explicit TextField(std::string elementName = {});
    std::string_view typeName() const override { return "TextField"; }
    bool focusable() const override { return true; }
    const std::string* measuredText() const override { return &value_; }

    const std::string& value() const { return value_; }
    void SetValue(std::string value);
    void SetValueWithoutNotify(std::string value) { value_ = std::move(value); }
    bool multiline = false;
    // Longest value in bytes the user can type; -1 for no limit.
    int maxLength = -1;

  protected:
    bool HandlePointerDown(const Vector2&) override { return true; }
    void HandleText(const std::string& utf8) override;
    void HandleKey(Key key) override;
    void OnFocusChanged(bool focused) override;

  private:
    std::string value_;
};

// A list of choices with at most one selected. Its value is the selected choice's text or none;
// its index is that choice's position, -1 with no selection. A click opens a popup container in
// the panel's tree (style class kPopupClass, one item per choice with kItemClass) above every
// other element; picking an item selects it, a click beside the list closes it.
class DropdownField : public VisualElement {
  public:
    static constexpr const char* kPopupClass = "dropdown-popup";
    static constexpr const char* kItemClass = "dropdown-popup-item";

    explicit DropdownField(std::string elementName = {});
    ~DropdownField() override;
    std::string_view typeName() const override { return "DropdownField"; }
    const std::string* measuredText() const override { return &shown_; }

    std::vector<std::string> choices;
    const std::optional<std::string>& value() const { return value_; }
    void SetValue(std::optional<std::string> value);
    void SetValueWithoutNotify(std::optional<std::string> value);
    int index() const;
    // An index outside the choices changes nothing; -1 clears the selection.
    void SetIndex(int index);

    bool isOpen() const { return popup_ != nullptr; }
    void Open();   // nothing when it is not on a panel or has no choices
    void Close();  // nothing when it is closed
    // The open popup container, or nullptr.
    const std::shared_ptr<VisualElement>& popup() const { return popup_; }

  protected:
    bool HandlePointerDown(const Vector2&) override { return true; }
    void HandlePointerUp(const Vector2&, bool over) override;

  private:
    std::optional<std::string> value_;
    std::string shown_;
    std::shared_ptr<VisualElement> popup_;
};

// A value between lowValue and highValue, dragged along the slider's width.
class Slider : public VisualElement {
  public:
    explicit Slider(std::string elementName = {}, float low = 0.0f, float high = 10.0f);
    std::string_view typeName() const override { return "Slider"; }

    float lowValue() const { return low_; }
    float highValue() const { return high_; }
    // Throws std::invalid_argument unless low <= high; the value is clamped into the new range.
    void SetRange(float low, float high);
    float value() const { return value_; }
    void SetValue(float value);  // clamped into the range
    void SetValueWithoutNotify(float value);

  protected:
    bool HandlePointerDown(const Vector2& p) override;
    void HandlePointerMove(const Vector2& p) override;

  private:
    void SetFromPoint(const Vector2& p);
    float low_, high_;
    float value_;
};

// Children go into a content container that scrolls vertically inside the view, which clips it.
class ScrollView : public VisualElement {
  public:
    explicit ScrollView(std::string elementName = {});
    std::string_view typeName() const override { return "ScrollView"; }
    VisualElement* contentContainer() const override { return content_.get(); }

    // How far the content is scrolled up, in panel units; kept within the content's height at
    // every layout.
    Vector2 scrollOffset{0.0f};
    // Scrolls the least that brings the element (inside the content) fully into view, by the
    // current layout. Nothing for an element outside the content.
    void ScrollTo(const VisualElement& element);

  private:
    std::shared_ptr<VisualElement> content_;
};

class Image : public VisualElement {
  public:
    using VisualElement::VisualElement;
    std::string_view typeName() const override { return "Image"; }
    std::shared_ptr<Texture2D> image;
};

}  // namespace engine
