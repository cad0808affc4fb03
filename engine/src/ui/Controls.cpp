/*
 * Implements the interactive controls: click dispatch, text editing, a drop-down list, a slider
 * and scrolling to an element. Value setters share one pattern: they ignore an unchanged value,
 * store the new one, then send a change event, so handlers already see the new state. User input
 * is turned into calls to those same setters. The drop-down builds its list from buttons in a
 * popup attached to the panel, and their click handlers lead back into the field.
 */
#include "engine/ui/Controls.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "engine/DeviceServices.h"
#include "engine/Log.h"
#include "engine/ui/Panel.h"

namespace engine {

namespace {

// Both values are taken by copy, so the event keeps them even if a handler changes the element
// again.
template <typename T>
void SendChange(VisualElement& element, T previous, T next) {
    ChangeEvent<T> event;
    event.previousValue = std::move(previous);
    event.newValue = std::move(next);
    element.SendEvent(event);
}

// Length of the UTF-8 sequence a lead byte starts; 1 for a stray continuation byte.
std::size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The longest prefix of `text` of at most `maxBytes` bytes that ends on a character boundary.
std::string_view WholeCharacters(std::string_view text, std::size_t maxBytes) {
    std::size_t end = 0;
    while (end < text.size()) {
        std::size_t next = end + SequenceLength(static_cast<unsigned char>(text[end]));
        if (next > maxBytes || next > text.size()) break;
        end = next;
    }
    return text.substr(0, end);
}

}  // namespace

// ---- Button

int Button::AddClickHandler(std::function<void()> handler) {
    // Ids only count up and are not reused, so removing with an old id cannot hit a newer handler.
    int id = nextId_++;
    handlers_.push_back({id, std::move(handler)});
    return id;
}

void Button::RemoveClickHandler(int id) {
    handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(),
                                   [&](const Handler& h) { return h.id == id; }),
                    handlers_.end());
}

void Button::Click() {
    if (!enabledInHierarchy()) return;
    // Iterating the copy means a handler removed during this click still runs, and one added waits
    // for the next click.
    std::vector<Handler> handlers = handlers_;  // a handler may add or remove handlers
    for (auto& h : handlers)
        if (h.run) RunLogged("button \"" + name + "\" click handler", h.run);
}

// ---- TextField

TextField::TextField(std::string elementName) : VisualElement(std::move(elementName)) {}

// Stores the value as given; the length limit and newline filter apply only to text arriving
// through HandleText.
void TextField::SetValue(std::string value) {
    if (value == value_) return;
    std::string previous = std::exchange(value_, std::move(value));
    SendChange<std::string>(*this, std::move(previous), value_);
}

void TextField::HandleText(const std::string& utf8) {
    std::string typed;
    for (char c : utf8)
        if (multiline || (c != '\n' && c != '\r')) typed += c;
    // The limit counts bytes, not characters, and a negative one means no limit. With maxLength 5
    // and 4 bytes stored, a two-byte character does not fit and nothing is added. A value already
    // over the limit gets room 0 instead of an unsigned wrap-around.
    if (maxLength >= 0) {
        std::size_t room = value_.size() < static_cast<std::size_t>(maxLength)
                               ? static_cast<std::size_t>(maxLength) - value_.size()
                               : 0;
        typed = std::string(WholeCharacters(typed, room));
    }
    if (!typed.empty()) SetValue(value_ + typed);
}

void TextField::HandleKey(Key key) {
    switch (key) {
        case Key::Backspace: {
            if (value_.empty()) return;
            // Steps back over UTF-8 continuation bytes to the lead byte, so one press removes a
            // whole code point. For bytes 61 C3 A9, start moves from 2 to 1 and "a" remains.
            std::size_t start = value_.size() - 1;
            while (start > 0 && (static_cast<unsigned char>(value_[start]) & 0xC0) == 0x80) --start;
            SetValue(value_.substr(0, start));
            return;
        }
        case Key::Enter:
            if (multiline) {
                // Goes through HandleText so that the new line also counts against maxLength.
                HandleText("\n");
            } else {
                SubmitEvent submit;
                SendEvent(submit);
            }
            return;
        case Key::Escape:
            Blur();
            return;
    }
}

void TextField::OnFocusChanged(bool focused) {
    DeviceServices::Current().SetSoftKeyboardVisible(focused);
}

// ---- DropdownField

DropdownField::DropdownField(std::string elementName) : VisualElement(std::move(elementName)) {}

DropdownField::~DropdownField() {
    // The popup is a child of the panel's tree, not of this field, so it has to be taken out
    // explicitly.
    if (popup_) popup_->RemoveFromHierarchy();
}

// Keeps shown_ in step with value_. The value is not checked against choices.
void DropdownField::SetValueWithoutNotify(std::optional<std::string> value) {
    value_ = std::move(value);
    shown_ = value_.value_or("");
}

void DropdownField::SetValue(std::optional<std::string> value) {
    if (value == value_) return;
    std::optional<std::string> previous = value_;
    SetValueWithoutNotify(std::move(value));
    SendChange<std::optional<std::string>>(*this, std::move(previous), value_);
}

// Answers -1 both for no value and for a value missing from choices. With duplicate choices the
// first match is reported.
int DropdownField::index() const {
    if (!value_) return -1;
    auto it = std::find(choices.begin(), choices.end(), *value_);
    return it == choices.end() ? -1 : static_cast<int>(it - choices.begin());
}

// Passing -1 clears the value; any other index out of range is ignored.
void DropdownField::SetIndex(int index) {
    if (index == -1) {
        SetValue(std::nullopt);
    } else if (index >= 0 && static_cast<std::size_t>(index) < choices.size()) {
        SetValue(choices[static_cast<std::size_t>(index)]);
    }
}

void DropdownField::HandlePointerUp(const Vector2&, bool over) {
    if (over && enabledInHierarchy()) Open();
}

void DropdownField::Open() {
    Panel* p = panel();
    // Does nothing when the list is already open, the field is not in a panel, or there is nothing
    // to choose.
    if (popup_ || !p || choices.empty()) return;
    // A backdrop over the whole panel that closes the list, holding the list under the field.
    auto popup = std::make_shared<VisualElement>("DropdownPopup");
    popup->AddToClassList(kPopupClass);
    popup->style.position = Position::Absolute;
    popup->style.left = popup->style.top = popup->style.right = popup->style.bottom =
        Length::Pixels(0);
    auto list = std::make_shared<VisualElement>("DropdownList");
    list->style.position = Position::Absolute;
    // Read once on opening, so the list is placed by the field's bounds at that moment.
    const Rect& bound = worldBound();
    list->style.left = Length::Pixels(bound.x);
    list->style.top = Length::Pixels(bound.yMax());
    list->style.width = Length::Pixels(bound.width);
    // Weak, because the field holds the popup, which holds the buttons and their handlers; a
    // strong pointer would close an ownership cycle.
    std::weak_ptr<VisualElement> self = weak_from_this();
    for (std::size_t i = 0; i < choices.size(); ++i) {
        auto item = std::make_shared<Button>(choices[i]);
        item->name = "DropdownItem";
        item->AddToClassList(kItemClass);
        item->AddClickHandler([self, i] {
            auto field = std::static_pointer_cast<DropdownField>(self.lock());
            if (!field) return;
            // Closing first means change handlers run with the list already gone.
            field->Close();
            field->SetIndex(static_cast<int>(i));
        });
        list->Add(item);
    }
    popup->Add(list);
    auto backdrop = std::make_shared<Button>();
    backdrop->name = "DropdownBackdrop";
    backdrop->style.position = Position::Absolute;
    backdrop->style.left = backdrop->style.top = backdrop->style.right = backdrop->style.bottom =
        Length::Pixels(0);
    backdrop->AddClickHandler([self] {
        if (auto field = std::static_pointer_cast<DropdownField>(self.lock())) field->Close();
    });
    popup->Insert(0, backdrop);
    // No finite layer order can rank above this one.
    popup->layerOrder_ = std::numeric_limits<float>::infinity();
    p->visualTree()->Add(popup);
    popup_ = std::move(popup);
    p->openDropdowns_.push_back(std::static_pointer_cast<DropdownField>(shared_from_this()));
}

void DropdownField::Close() {
    if (!popup_) return;
    // Emptying popup_ before the removal makes a nested Close return at once, while the local
    // pointer keeps the popup alive until the removal is done.
    std::shared_ptr<VisualElement> popup = std::move(popup_);
    popup_.reset();
    popup->RemoveFromHierarchy();
}

// ---- Slider

Slider::Slider(std::string elementName, float low, float high)
    : VisualElement(std::move(elementName)), low_(low), high_(high), value_(low) {
    // Written as a negation so that NaN bounds are rejected too; equal bounds are allowed.
    if (!(low <= high)) throw std::invalid_argument("slider range is empty");
}

void Slider::SetRange(float low, float high) {
    // Checked before anything is stored, so a rejected range leaves the old one in place.
    // std::clamp also requires low not to exceed high.
    if (!(low <= high))
        throw std::invalid_argument("slider \"" + name + "\": low value " + std::to_string(low) +
                                    " above high value " + std::to_string(high));
    low_ = low;
    high_ = high;
    // Clamps the current value into the new range: 8 in a range cut to 0..5 becomes 5 and sends a
    // change event.
    SetValue(value_);
}

void Slider::SetValueWithoutNotify(float value) { value_ = std::clamp(value, low_, high_); }

void Slider::SetValue(float value) {
    float previous = value_;
    SetValueWithoutNotify(value);
    // Compared after clamping, so dragging on past an end sends no further events.
    if (value_ != previous) SendChange<float>(*this, previous, value_);
}

void Slider::SetFromPoint(const Vector2& p) {
    const Rect& b = worldBound();
    // Guards the division below when the slider has no width.
    if (b.width <= 0.0f) return;
    // With x 100, width 200 and a range of 10 to 20, a pointer at 150 gives t = 0.25 and the value
    // 12.5.
    float t = std::clamp((p.x - b.x) / b.width, 0.0f, 1.0f);
    SetValue(low_ + (high_ - low_) * t);
}

bool Slider::HandlePointerDown(const Vector2& p) {
    SetFromPoint(p);
    return true;
}

void Slider::HandlePointerMove(const Vector2& p) { SetFromPoint(p); }

// ---- ScrollView

ScrollView::ScrollView(std::string elementName)
    : VisualElement(std::move(elementName)), content_(std::make_shared<VisualElement>()) {
    // Reads the member because elementName has already been moved from.
    content_->name = name.empty() ? "ContentContainer" : name + "-content";
    style.overflow = Overflow::Hidden;
    HierarchyInsert(0, content_);
}

// Scrolls vertically by the least amount that brings the element into view, and not at all if it
// already fits. Elements outside the content, and the content itself, are ignored.
void ScrollView::ScrollTo(const VisualElement& element) {
    if (!content_->Contains(&element) || &element == content_.get()) return;
    // Positions inside the content, from the last layout, without the current scroll.
    float top = element.worldBound().y - content_->worldBound().y;
    float bottom = top + element.worldBound().height;
    float viewHeight = layout().height;
    if (top < scrollOffset.y)
        scrollOffset.y = top;
    else if (bottom > scrollOffset.y + viewHeight)
        scrollOffset.y = bottom - viewHeight;
}

}  // namespace engine
