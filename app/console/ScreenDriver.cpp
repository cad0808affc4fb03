/*
 * Finds elements on the displayed documents and acts on them with simulated pointer and key input,
 * or writes out what they show. The actions on a named element go through TapTarget, which finds
 * the element by name or caption and throws CommandFailed unless a tap at its centre would reach
 * it. The actions then set the state of the pointer or keyboard and wait whole frames, so that the
 * panel has handled one step before the next is sent or its result checked. World points are
 * reached through the main camera instead, with a check that no control lies in the way.
 */
#include "app/console/ScreenDriver.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <sstream>

#include "engine/Camera.h"
#include "engine/Input.h"
#include "engine/ui/Controls.h"

namespace hollowfen::app {

namespace {

using engine::VisualElement;
using ElementPtr = std::shared_ptr<VisualElement>;

// Visits the displayed elements below `root` (itself included), depth first; hidden subtrees are
// skipped whole. `visit` answers false to stop.
bool VisitDisplayed(const ElementPtr& root, const std::function<bool(const ElementPtr&)>& visit) {
    // A hidden element answers true, not false: only its own subtree is skipped, and the visit
    // goes on with its siblings. False is kept for a visitor that has found what it wants, and it
    // ends the whole walk.
    if (!ScreenDriver::Displayed(*root)) return true;
    if (!visit(root)) return false;
    for (const ElementPtr& child : root->Children())
        if (!VisitDisplayed(child, visit)) return false;
    return true;
}

bool DisplayedSelf(const VisualElement& e) {
    // An inline value wins over the resolved one, which dates from the last style pass and may not
    // yet reflect a change made since.
    const engine::DisplayStyle display =
        e.style.display.isSet() ? e.style.display.value() : e.resolvedStyle().display;
    return display != engine::DisplayStyle::None;
}

bool Visible(const VisualElement& e) {
    // Visibility is inherited: the nearest inline value decides, else the last style pass.
    for (const VisualElement* a = &e; a; a = a->parent())
        if (a->style.visibility.isSet())
            return a->style.visibility.value() == engine::Visibility::Visible;
    return e.resolvedStyle().visibility == engine::Visibility::Visible;
}

// Whether an element takes taps of its own (the controls).
bool IsControl(const VisualElement* e) {
    // Used to tell whether a pointer meant for the world would hit the UI; labels and plain
    // containers do not count as controls.
    return dynamic_cast<const engine::Button*>(e) || dynamic_cast<const engine::TextField*>(e) ||
           dynamic_cast<const engine::DropdownField*>(e) || dynamic_cast<const engine::Slider*>(e);
}

// Keeps the text on one line of output: a line feed becomes a space, a carriage return is dropped,
// and quotes and backslashes get a backslash before them.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\r') continue;
        out += c == '\n' ? ' ' : c;
    }
    return out + "\"";
}

// At most three decimals, without trailing zeros: what a slider shows.
std::string FormatNumber(float v) {
    char buffer[64];
    // Fixed format with three decimals puts a point in every finite number, so stripping zeros
    // stops there: 100 goes from "100.000" to "100." to "100", and 2.5 stays "2.5". A tiny
    // negative such as -0.0001 ends as "-0" and is shown as "0".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), v, std::chars_format::fixed, 3);
    if (ec != std::errc()) return std::to_string(v);
    std::string text(buffer, end);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text == "-0" ? "0" : text;
}

int CodePoints(const std::string& utf8) {
    // Counts the bytes that do not continue a UTF-8 sequence (those not of the form 10xxxxxx), so
    // "né", three bytes long, counts as 2.
    int n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

engine::Vector2 Centre(const engine::Rect& r) {
    return {r.x + r.width * 0.5f, r.y + r.height * 0.5f};
}

std::string Describe(const VisualElement& e) {
    // For messages: the name if there is one, else the text, else the type.
    if (!e.name.empty()) return "\"" + e.name + "\"";
    if (const std::string* text = e.measuredText(); text && !text->empty()) return Quoted(*text);
    return std::string("an unnamed ") + std::string(e.typeName());
}

// The texts an element shows itself.
std::string OwnText(const VisualElement& e) {
    // The value is read before the measured text is tried, so a field or list answers with what it
    // holds; a list with nothing chosen gives an empty text.
    if (auto* field = dynamic_cast<const engine::TextField*>(&e)) return field->value();
    if (auto* list = dynamic_cast<const engine::DropdownField*>(&e))
        return list->value().value_or("");
    if (const std::string* text = e.measuredText()) return *text;
    return "";
}

}  // namespace

bool ScreenDriver::Displayed(const VisualElement& element) {
    // Display is not inherited, so each ancestor has to be asked; visibility is, so one call for
    // the element itself settles it.
    for (const VisualElement* e = &element; e; e = e->parent())
        if (!DisplayedSelf(*e)) return false;
    return Visible(element);
}

// The directory is held by reference and must outlive the driver; the panel is kept alive by
// shared ownership.
ScreenDriver::ScreenDriver(ScreenDirectory& screens, std::shared_ptr<engine::Panel> panel)
    : screens_(screens), panel_(std::move(panel)) {}

std::vector<ElementPtr> ScreenDriver::DisplayedDocuments() const {
    std::vector<ElementPtr> out;
    // Later children lie above earlier ones, hence the walk from the back.
    const auto& children = panel_->visualTree()->Children();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (Displayed(**it)) out.push_back(*it);
    return out;
}

bool ScreenDriver::ScreenDisplayed(const std::string& name) {
    ElementPtr root = screens_.ScreenRoot(name);
    // A screen's root may exist without being attached to this panel; such a screen does not count
    // as displayed.
    return root && root->panel() == panel_.get() && Displayed(*root);
}

ElementPtr ScreenDriver::Find(const std::string& name) const {
    // Names are tried on all documents before any caption is. An element named "ok" on a lower
    // screen is therefore found ahead of a button captioned "ok" in a message box above it. Within
    // one pass the top-most document wins, and within a document the first match depth first.
    const std::vector<ElementPtr> documents = DisplayedDocuments();
    ElementPtr found;
    for (const ElementPtr& document : documents) {
        VisitDisplayed(document, [&](const ElementPtr& e) {
            if (e->name == name) found = e;
            return !found;
        });
        if (found) return found;
    }
    for (const ElementPtr& document : documents) {
        VisitDisplayed(document, [&](const ElementPtr& e) {
            auto* button = dynamic_cast<engine::Button*>(e.get());
            if (button && button->text == name) found = e;
            return !found;
        });
        if (found) return found;
    }
    return nullptr;
}

// The checks run from the plainest cause to the least plain, and the first that fails gives the
// message. They hold only for the current frame: callers press straight afterwards, without
// waiting in between.
ElementPtr ScreenDriver::TapTarget(const std::string& name) const {
    ElementPtr e = Find(name);
    if (!e) throw CommandFailed("no displayed element \"" + name + "\" (show lists what shows)");
    if (!e->enabledInHierarchy()) throw CommandFailed("\"" + name + "\" is disabled");
    const engine::Rect& bound = e->worldBound();
    if (bound.width <= 0.0f || bound.height <= 0.0f)
        throw CommandFailed("\"" + name + "\" takes no room on the screen");
    const engine::Vector2 centre = Centre(bound);
    const engine::Vector2 size = panel_->size();
    // The far edges are outside: on a panel 800 wide, x may run from 0 to just under 800.
    if (centre.x < 0.0f || centre.y < 0.0f || centre.x >= size.x || centre.y >= size.y)
        throw CommandFailed("\"" + name + "\" lies off the screen");
    // Only the centre is tested, as that is the point where the callers press. The panel answers
    // with the top-most element there, which shows whether something else would take the tap.
    VisualElement* picked = panel_->Pick(centre);
    if (!picked) throw CommandFailed("\"" + name + "\" takes no taps");
    // A tap on a child of the element (a button's icon) reaches the element.
    if (!e->Contains(picked))
        throw CommandFailed("\"" + name + "\" is covered by " + Describe(*picked));
    return e;
}

bool ScreenDriver::Tappable(const std::string& name) const {
    // Runs the very checks a tap makes, so that the answer here and the outcome of a Tap in the
    // same frame agree. Only CommandFailed means no; other exceptions pass through.
    try {
        TapTarget(name);
        return true;
    } catch (const CommandFailed&) {
        return false;
    }
}

bool ScreenDriver::TextShown(const std::string& text) const {
    bool shown = false;
    for (const ElementPtr& document : DisplayedDocuments()) {
        VisitDisplayed(document, [&](const ElementPtr& e) {
            // Each element is searched by itself, so a text split over two labels is not found.
            // The search is case-sensitive and matches any part of the text.
            shown = OwnText(*e).find(text) != std::string::npos;
            return !shown;
        });
        if (shown) break;
    }
    return shown;
}

engine::Task<void> ScreenDriver::Press(engine::Vector2 panelPoint) {
    // Panel points count from the top left in panel units, screen points from the bottom left in
    // pixels, so y is scaled and flipped. With a scale of 2 and a screen 1000 high, panel (100,
    // 50) becomes screen (200, 900).
    const engine::Vector2 screen{
        panelPoint.x * panel_->scale(),
        static_cast<float>(engine::Screen::height()) - panelPoint.y * panel_->scale()};
    engine::Task<void> press = PressScreen(screen);
    co_await press;
}

engine::Task<void> ScreenDriver::PressScreen(engine::Vector2 screen) {
    // The position is set before the button goes down and no frame runs between the two, so the
    // press begins at the new place and not where the pointer was last. The wait after the release
    // lets its effects happen before the caller goes on.
    engine::Input::AddPointer().position = screen;
    engine::Input::AddPointer().isPressed = true;
    co_await WholeFrame();
    engine::Input::AddPointer().isPressed = false;
    co_await WholeFrame();
}

engine::Task<void> ScreenDriver::WholeFrame() {
    // Called between frames or in a frame's routines, the first wait may end before that frame's
    // frame and late steps have read the input; after the second, one whole frame has.
    co_await engine::NextFrame();
    co_await engine::NextFrame();
}

// The name is a copy because the coroutine runs on over later frames, when a reference to the
// caller's string could dangle. The other commands take their strings the same way.
engine::Task<void> ScreenDriver::Tap(std::string name) {
    ElementPtr e = TapTarget(name);
    engine::Task<void> press = Press(Centre(e->worldBound()));
    co_await press;
}

engine::Task<void> ScreenDriver::Type(std::string name, std::string text, bool submit) {
    ElementPtr e = TapTarget(name);
    auto field = std::dynamic_pointer_cast<engine::TextField>(e);
    if (!field) throw CommandFailed("\"" + name + "\" is not a text field");
    engine::Task<void> press = Press(Centre(field->worldBound()));
    co_await press;
    // Keys go to whichever element has the focus, so without this check the strokes below could
    // erase and fill another field.
    if (panel_->focusedElement() != field.get())
        throw CommandFailed("\"" + name + "\" did not take the keyboard focus");
    engine::Keyboard& keyboard = engine::Input::AddKeyboard();
    // The old value is removed with one Backspace for each code point; counting bytes would send
    // too many for text outside ASCII.
    for (int i = CodePoints(field->value()); i > 0; --i) keyboard.Press(engine::Key::Backspace);
    if (!text.empty()) keyboard.Type(text);
    if (submit) keyboard.Press(engine::Key::Enter);
    // The panel hands the strokes over in its frame step.
    co_await WholeFrame();
    // After Enter the value is not compared, since the submit may have changed or emptied the
    // field. Without it, a field that refuses or alters characters is reported here.
    if (!submit && field->value() != text)
        throw CommandFailed("\"" + name + "\" holds " + Quoted(field->value()) + ", not " +
                            Quoted(text));
}

engine::Task<void> ScreenDriver::Choose(std::string name, std::string entry) {
    ElementPtr e = TapTarget(name);
    auto list = std::dynamic_pointer_cast<engine::DropdownField>(e);
    if (!list) throw CommandFailed("\"" + name + "\" is not a dropdown list");
    int index = -1;
    // The text is tried first and a position, counted from 1, only when no text matches. With the
    // choices "Low" and "High", "2" picks "High"; with "2" and "1", the entry "1" picks the second
    // by its text.
    for (std::size_t i = 0; i < list->choices.size() && index < 0; ++i)
        if (list->choices[i] == entry) index = static_cast<int>(i);
    if (index < 0) {
        int position = 0;
        // The whole entry must be a number: from_chars stops at the first other character, so "2x"
        // leaves end short and is refused.
        auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), position);
        if (ec == std::errc() && end == entry.data() + entry.size() && position >= 1 &&
            position <= static_cast<int>(list->choices.size()))
            index = position - 1;
    }
    if (index < 0) {
        std::string entries;
        for (std::size_t i = 0; i < list->choices.size(); ++i)
            entries += (i ? ", " : "") + std::to_string(i + 1) + " " + Quoted(list->choices[i]);
        throw CommandFailed("\"" + name + "\" has no entry " + Quoted(entry) +
                            " (entries: " + (entries.empty() ? "none" : entries) + ")");
    }
    engine::Task<void> open = Press(Centre(list->worldBound()));
    co_await open;
    // The popup exists only once the list is open, so its items are looked up after the press and
    // not before.
    if (!list->isOpen() || !list->popup())
        throw CommandFailed("\"" + name + "\" did not open its list");
    auto items = list->popup()->Query<engine::Button>("DropdownItem");
    // The items are taken to stand in the order of the choices, so the index found above serves
    // for both; the bound covers a popup with fewer items.
    if (index >= static_cast<int>(items.size()))
        throw CommandFailed("\"" + name + "\"'s open list lacks the entry");
    const auto& item = items[static_cast<std::size_t>(index)];
    const engine::Vector2 centre = Centre(item->worldBound());
    // An item can be in the popup and yet be scrolled out of sight or covered; a press there would
    // land on something else.
    VisualElement* picked = panel_->Pick(centre);
    if (!picked || !item->Contains(picked))
        throw CommandFailed("the entry " + Quoted(entry) + " of \"" + name +
                            "\" cannot be tapped where it shows");
    engine::Task<void> pick = Press(centre);
    co_await pick;
    // By its text: a list may hold the same text twice.
    if (list->value() != list->choices[static_cast<std::size_t>(index)])
        throw CommandFailed("\"" + name + "\" did not take the entry " + Quoted(entry));
}

engine::Task<void> ScreenDriver::SetSlider(std::string name, float value) {
    ElementPtr e = TapTarget(name);
    auto slider = std::dynamic_pointer_cast<engine::Slider>(e);
    if (!slider) throw CommandFailed("\"" + name + "\" is not a slider");
    const float low = slider->lowValue(), high = slider->highValue();
    // Written as a negated range so that NaN, for which every comparison is false, is refused too.
    if (!(value >= low && value <= high))
        throw CommandFailed("\"" + name + "\" runs from " + FormatNumber(low) + " to " +
                            FormatNumber(high) + ", not " + FormatNumber(value));
    const engine::Rect b = slider->worldBound();
    const float y = b.y + b.height * 0.5f;
    const float scale = panel_->scale();
    // What the slider reads when the pointer is at panel x: the position goes to screen pixels
    // and back to the panel, then through the slider's own reckoning.
    auto at = [&](float x) {
        // TapTarget has already refused a width of zero, so the division has a proper result.
        const float back = (x * scale) / scale;
        float t = std::clamp((back - b.x) / b.width, 0.0f, 1.0f);
        return low + (high - low) * t;
    };
    // A slider whose ends are equal would divide zero by zero; its only value sits at the left
    // edge. Otherwise the value maps linearly: 2.5 on a slider from 0 to 10 that starts at x 100
    // and is 200 wide gives t 0.25 and x 150.
    float t = high > low ? (value - low) / (high - low) : 0.0f;
    float x = b.x + t * b.width;
    // Of the pointer positions around x, the one that reads closest to the value (a slider's
    // reckoning in floats may have no position that reads it exactly).
    float best = x, up = x, down = x;
    // Tries up to 64 neighbouring floats on either side and stops at an exact reading. nextafter
    // stays put once it reaches its target, so the candidates do not leave the slider's edges.
    for (int step = 0; step < 64 && at(best) != value; ++step) {
        up = std::nextafter(up, b.xMax());
        down = std::nextafter(down, b.x);
        for (float candidate : {up, down})
            if (std::abs(at(candidate) - value) < std::abs(at(best) - value)) best = candidate;
    }
    x = best;
    const bool atEnd = x >= b.xMax();
    // The right edge itself may no longer count as part of the slider, so the press lands one
    // float step inside it and the pointer is then moved outwards while held.
    const float pressX = atEnd ? std::nextafter(b.xMax(), b.x) : x;
    const engine::Vector2 press{pressX, y};
    VisualElement* picked = panel_->Pick(press);
    if (!picked || !slider->Contains(picked))
        throw CommandFailed("\"" + name + "\" is covered where it takes that value");
    // The same flip and scaling as in Press, which cannot be used here because the pointer may
    // have to move before it is released.
    auto screen = [&](engine::Vector2 p) {
        return engine::Vector2{p.x * scale,
                               static_cast<float>(engine::Screen::height()) - p.y * scale};
    };
    engine::Input::AddPointer().position = screen(press);
    engine::Input::AddPointer().isPressed = true;
    co_await WholeFrame();
    if (atEnd) {
        // Past the end: the slider takes its highest value.
        engine::Input::AddPointer().position = screen({b.xMax() + 10.0f, y});
        co_await WholeFrame();
    }
    engine::Input::AddPointer().isPressed = false;
    co_await WholeFrame();
}

engine::Task<void> ScreenDriver::TapWorld(engine::Vector3 point) {
    engine::Camera* camera = engine::Camera::main();
    if (!camera) throw CommandFailed("no camera is on");
    const engine::Vector3 s = camera->WorldToScreenPoint(point);
    // A z of zero or less means that the point is not in front of the camera, and x and y then say
    // nothing useful. The picture's outermost pixels are refused as well.
    if (s.z <= 0.0f || s.x < 1.0f || s.y < 1.0f ||
        s.x > static_cast<float>(camera->pixelWidth() - 1) ||
        s.y > static_cast<float>(camera->pixelHeight() - 1))
        throw CommandFailed("the point is not in view of the camera (look X Y Z turns the view)");
    const engine::Vector2 panelPoint = panel_->ScreenToPanel({s.x, s.y});
    // The pick may be a part inside a control, such as a button's icon, so the ancestors are
    // checked too. Other elements under the point do not stop the tap.
    for (VisualElement* e = panel_->Pick(panelPoint); e; e = e->parent())
        if (IsControl(e))
            throw CommandFailed("the point is covered by the screen's " + Describe(*e));
    engine::Task<void> press = PressScreen({s.x, s.y});
    co_await press;
}

namespace {

// Where a world point lies from the camera's view direction: degrees to the right and up.
engine::Vector2 BearingOf(const engine::Camera& camera, const engine::Vector3& point) {
    // In the camera's own axes z points ahead, x right and y up. A local direction of (1, 0, 1)
    // gives 45 degrees across and 0 up; one of (0, 1, 0) gives 0 across and 90 up.
    engine::Vector3 local =
        camera.transform()->InverseTransformDirection(point - camera.transform()->position());
    const float flat = std::sqrt(local.x * local.x + local.z * local.z);
    return {glm::degrees(std::atan2(local.x, local.z)), glm::degrees(std::atan2(local.y, flat))};
}

}  // namespace

engine::Task<void> ScreenDriver::Drag(engine::Vector2 from, engine::Vector2 delta) {
    constexpr float kStepPixels = 20.0f;  // per frame, as a finger moves
    engine::Input::AddPointer().position = from;
    engine::Input::AddPointer().isPressed = true;
    co_await WholeFrame();
    // The longer axis sets the number of steps: a delta of (50, -90) takes ceil(90 / 20) = 5
    // frames of (10, -18) each. A delta of zero still takes one step, which avoids a division by
    // zero below.
    const int steps = std::max(
        1,
        static_cast<int>(std::ceil(std::max(std::abs(delta.x), std::abs(delta.y)) / kStepPixels)));
    for (int i = 1; i <= steps; ++i) {
        // Reckoned from the start each time and not added up, so rounding does not gather and the
        // last step ends at from + delta.
        engine::Input::AddPointer().position =
            from + delta * (static_cast<float>(i) / static_cast<float>(steps));
        co_await engine::NextFrame();
    }
    engine::Input::AddPointer().isPressed = false;
    co_await WholeFrame();
}

engine::Task<void> ScreenDriver::Look(engine::Vector3 point) {
    static constexpr float kAimedDegrees = 4.0f;
    static constexpr float kProbePixels = 80.0f;
    static constexpr float kMaxDragPixels = 500.0f;
    constexpr int kAttempts = 20;
    const engine::Vector2 centre{engine::Screen::width() * 0.5f, engine::Screen::height() * 0.5f};
    // Looked at once, before the first drag: a press that begins on a control would work the
    // control instead of turning the view.
    for (VisualElement* e = panel_->Pick(panel_->ScreenToPanel(centre)); e; e = e->parent())
        if (IsControl(e))
            throw CommandFailed("the screen's " + Describe(*e) + " lies where the view is dragged");
    // Degrees of turn per pixel of drag, learnt from the drags themselves: the two views turn
    // each their own way.
    std::optional<float> gainX, gainY;
    // Each round measures the bearing, drags by what the gains suggest and measures again to
    // correct them. With the point 30 degrees to the right, a first probe of 80 pixels that leaves
    // 22 gives a gain of -8 / 80 = -0.1, so the next drag is -22 / -0.1 = 220 pixels.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        engine::Camera* camera = engine::Camera::main();
        if (!camera) throw CommandFailed("no camera is on");
        const engine::Vector2 before = BearingOf(*camera, point);
        if (std::abs(before.x) < kAimedDegrees && std::abs(before.y) < kAimedDegrees) co_return;
        auto dragFor = [](float off, const std::optional<float>& gain) {
            // An axis that is already close enough is left alone while the other is still being
            // turned.
            if (std::abs(off) < kAimedDegrees) return 0.0f;
            if (!gain) return kProbePixels;
            return std::clamp(-off / *gain, -kMaxDragPixels, kMaxDragPixels);
        };
        const engine::Vector2 drag{dragFor(before.x, gainX), dragFor(before.y, gainY)};
        engine::Task<void> dragging = Drag(centre, drag);
        co_await dragging;
        // Fetched again because frames have run during the drag and another camera may be the main
        // one by now, or none.
        camera = engine::Camera::main();
        if (!camera) throw CommandFailed("no camera is on");
        const engine::Vector2 after = BearingOf(*camera, point);
        // A turn of 0.05 degrees or less, as when the view has reached its limit, teaches nothing:
        // a gain near zero would ask for huge drags. The former gain is kept, or the next round
        // probes again if there is none.
        if (std::abs(drag.x) > 0.0f && std::abs(after.x - before.x) > 0.05f)
            gainX = (after.x - before.x) / drag.x;
        if (std::abs(drag.y) > 0.0f && std::abs(after.y - before.y) > 0.05f)
            gainY = (after.y - before.y) / drag.y;
    }
    engine::Camera* camera = engine::Camera::main();
    const engine::Vector2 left = camera ? BearingOf(*camera, point) : engine::Vector2{0.0f};
    // Close enough when the point is well inside the picture (a view may not tilt that far).
    const engine::Vector3 s = camera ? camera->WorldToScreenPoint(point) : engine::Vector3{0.0f};
    // Reached when the attempts are used up. The point must lie in the middle 80 percent of the
    // picture both ways: between pixels 100 and 900 of a width of 1000.
    if (camera && s.z > 0.0f && s.x > camera->pixelWidth() * 0.1f &&
        s.x < camera->pixelWidth() * 0.9f && s.y > camera->pixelHeight() * 0.1f &&
        s.y < camera->pixelHeight() * 0.9f)
        co_return;
    throw CommandFailed("the view did not turn to the point (still " + FormatNumber(left.x) +
                        " degrees across and " + FormatNumber(left.y) + " up)");
}

std::string ScreenDriver::Show() {
    std::ostringstream out;
    for (const ElementPtr& document : DisplayedDocuments()) {
        std::string title = screens_.NameOf(*document);
        if (title.empty()) {
            // A message box or an overlay: named by its first named element.
            VisitDisplayed(document, [&](const ElementPtr& e) {
                // The root's own name is passed over; the visit stops at the first name found
                // below it.
                if (e != document && !e->name.empty()) title = e->name;
                return title.empty();
            });
        }
        std::ostringstream block;
        // Controls and scroll views return before the recursion at the end, so their inner parts,
        // such as a dropdown's caption, are not listed a second time as labels.
        std::function<void(const ElementPtr&, int)> walk = [&](const ElementPtr& e, int depth) {
            if (!Displayed(*e)) return;
            const std::string indent(static_cast<std::size_t>(2 * depth), ' ');
            const std::string named = e->name.empty() ? "" : " " + e->name;
            const std::string off = e->enabledInHierarchy() ? "" : " (disabled)";
            if (auto* button = dynamic_cast<engine::Button*>(e.get())) {
                block << indent << "button" << named << " " << Quoted(button->text) << off << "\n";
                return;
            }
            if (auto* field = dynamic_cast<engine::TextField*>(e.get())) {
                block << indent << "field" << named << " " << Quoted(field->value()) << off << "\n";
                return;
            }
            if (auto* list = dynamic_cast<engine::DropdownField*>(e.get())) {
                block << indent << "list" << named << " "
                      << (list->value() ? Quoted(*list->value()) : std::string("(none)")) << off
                      << " [";
                for (std::size_t i = 0; i < list->choices.size(); ++i)
                    block << (i ? ", " : "") << i + 1 << " " << Quoted(list->choices[i]);
                block << "]\n";
                return;
            }
            if (auto* slider = dynamic_cast<engine::Slider*>(e.get())) {
                block << indent << "slider" << named << " " << FormatNumber(slider->value()) << " ("
                      << FormatNumber(slider->lowValue()) << ".."
                      << FormatNumber(slider->highValue()) << ")" << off << "\n";
                return;
            }
            if (auto* scroll = dynamic_cast<engine::ScrollView*>(e.get())) {
                // One entry a row: the texts of the row, in order.
                VisualElement* content = scroll->contentContainer();
                block << indent << "entries" << named << " (" << content->childCount() << ")\n";
                for (const ElementPtr& row : content->Children()) {
                    std::string texts;
                    VisitDisplayed(row, [&](const ElementPtr& part) {
                        std::string t = OwnText(*part);
                        // A row that holds the labels "Anna" and "3 km" comes out as "Anna | 3
                        // km"; parts without text add no separator.
                        if (!t.empty()) texts += (texts.empty() ? "" : " | ") + t;
                        return true;
                    });
                    block << indent << "  - " << Quoted(texts) << "\n";
                }
                return;
            }
            if (auto* text = dynamic_cast<engine::TextElement*>(e.get());
                text && !text->text.empty())
                block << indent << "label" << named << " " << Quoted(text->text) << "\n";
            // Children get the same depth as their parent, so the listing is flat however deeply
            // the layout is nested.
            for (const ElementPtr& child : e->Children()) walk(child, depth);
        };
        walk(document, 1);
        // A document that shows nothing (an overlay between its uses) is left out.
        if (block.str().empty()) continue;
        out << "[" << (title.empty() ? "document" : title) << "]\n" << block.str();
    }
    return out.str();
}

}  // namespace hollowfen::app
