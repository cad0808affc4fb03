/*
 * Drives a tree of UI elements once per frame and connects documents to it. A document puts its
 * root into the panel's tree when enabled, and its LateUpdate calls UpdateFrame. That handles
 * input, lays out, runs scheduled items and finally drops focus and open dropdowns from elements
 * no longer shown. Input comes before layout, so picking uses the bounds of the last layout.
 */
#include "engine/ui/Panel.h"

#include <algorithm>
#include <stdexcept>

#include "LayoutPass.h"
#include "engine/Camera.h"
#include "engine/EngineContext.h"
#include "engine/Input.h"
#include "engine/Time.h"
#include "engine/ui/Controls.h"
#include "engine/ui/StyleSheet.h"
#include "engine/ui/Template.h"
#include "engine/ui/Text.h"

namespace engine {

// ---- Panel

Panel::Panel() : root_(std::make_shared<VisualElement>("PanelRoot")) {
    root_->panel_ = this;
    root_->pickingMode = PickingMode::Ignore;
}

// The root is shared and can outlive the panel, so its plain pointer back must be cleared.
Panel::~Panel() { root_->panel_ = nullptr; }

namespace {
// The panel the UI documents draw on; a reset gives a fresh one.
struct PanelState {
    std::shared_ptr<Panel> panel = std::make_shared<Panel>();
};
}  // namespace

const std::shared_ptr<Panel>& Panel::Default() {
    return EngineContext::Current().State<PanelState>().panel;
}

void Panel::SetScale(float scale) {
    // Written as a negation so that NaN is rejected too. The scale is a divisor in size and
    // ScreenToPanel.
    if (!(scale > 0.0f))
        throw std::invalid_argument("panel scale must be positive: " + std::to_string(scale));
    scale_ = scale;
}

Vector2 Panel::size() const {
    return Vector2(static_cast<float>(Screen::width()), static_cast<float>(Screen::height())) /
           scale_;
}

// Screen y counts up from the bottom and panel y down from the top. With a height of 1080 and
// scale 2, a screen y of 1000 becomes 40.
Vector2 Panel::ScreenToPanel(const Vector2& screenPosition) const {
    return Vector2(screenPosition.x, static_cast<float>(Screen::height()) - screenPosition.y) /
           scale_;
}

const std::shared_ptr<const Font>& Panel::font() {
    if (!font_) font_ = Font::Default();
    return font_;
}

void Panel::UpdateFrame() {
    // Several documents may share a panel; only the first call in a frame does the work.
    if (Time::frameCount() == lastFrame_) return;
    lastFrame_ = Time::frameCount();
    ProcessInput();
    Layout();
    // Scheduled actions may have changed the tree, so a second layout brings the rectangles up to
    // date within the same frame.
    if (RunScheduler()) Layout();
    ReleaseHidden();
}

namespace {

// The element must belong to this panel, and no ancestor may have display none, since that hides
// the whole subtree.
bool DisplayedOn(const VisualElement& element, const Panel* panel) {
    if (element.panel() != panel) return false;
    for (const VisualElement* e = &element; e; e = e->parent())
        if (e->resolvedStyle().display == DisplayStyle::None) return false;
    return true;
}

}  // namespace

void Panel::ReleaseHidden() {
    if (focused_ && (!DisplayedOn(*focused_, this) || !focused_->enabledInHierarchy()))
        SetFocus(nullptr);
    std::vector<std::weak_ptr<DropdownField>> open;
    // The list is emptied first because fields still shown are pushed back into it during the
    // loop. Fields that are gone or already closed simply drop out.
    open.swap(openDropdowns_);
    for (auto& weak : open) {
        auto field = weak.lock();
        if (!field || !field->isOpen()) continue;
        if (DisplayedOn(*field, this))
            openDropdowns_.push_back(std::move(weak));
        else
            field->Close();
    }
}

void Panel::ProcessInput() {
    if (Pointer* pointer = Input::pointer()) {
        Vector2 p = ScreenToPanel(pointer->position);
        // Comparing with the last frame's state turns a held button into one down, then moves,
        // then one up.
        if (pointer->isPressed && !pointerWasPressed_)
            PointerDown(p);
        else if (pointer->isPressed)
            PointerMove(p);
        else if (pointerWasPressed_)
            PointerUp(p);
        pointerWasPressed_ = pointer->isPressed;
    } else {
        pointerWasPressed_ = false;
    }
    if (Keyboard* keyboard = Input::keyboard()) {
        std::vector<Keyboard::Stroke> strokes;
        // Taking the strokes out means each is handled once, in the order typed.
        strokes.swap(keyboard->strokes);
        for (const auto& stroke : strokes) {
            if (stroke.key)
                SendKey(*stroke.key);
            else
                SendText(stroke.text);
        }
    }
}

void Panel::Layout() {
    // Has to come first, because measuring and placing read the resolved styles.
    ResolveStyles(*root_);
    Vector2 s = size();
    // Text needs the font; a panel without text never loads it.
    bool hasText = false;
    root_->Visit([&](const std::shared_ptr<VisualElement>& e) {
        hasText = e->measuredText() != nullptr;
        return !hasText;
    });
    LayoutPass::Run(*root_, {0.0f, 0.0f, s.x, s.y}, hasText ? font().get() : nullptr);
}

// Collects the due items over the whole tree before running any, so an action may change the tree
// without disturbing the walk. Returns whether anything was due.
bool Panel::RunScheduler() {
    double now = Time::time() * 1000.0;
    std::vector<std::shared_ptr<ScheduledItem>> due;
    root_->Visit([&](const std::shared_ptr<VisualElement>& e) {
        auto& items = e->scheduler_.items_;
        items.erase(
            std::remove_if(items.begin(), items.end(),
                           [](const std::shared_ptr<ScheduledItem>& i) { return i->done_; }),
            items.end());
        for (const auto& item : items) {
            // A negative time means not yet scheduled, so the delay counts from the first frame in
            // which the item is seen here.
            if (item->nextRunMs_ < 0.0)
                item->nextRunMs_ = now + static_cast<double>(item->delayMs_);
            if (item->active_ && now >= item->nextRunMs_) due.push_back(item);
        }
        return true;
    });
    for (const auto& item : due) {
        // A negative interval marks a single run; the finished item is erased at the next walk.
        if (item->intervalMs_ < 0) {
            item->done_ = true;
        } else {
            // Steps from the planned time to keep the rhythm. With an interval of 100 and a run
            // planned at 1000, running at 1030 sets 1100. Running at 1250 sets 1350, so missed
            // runs are not caught up.
            item->nextRunMs_ += static_cast<double>(item->intervalMs_);
            if (item->nextRunMs_ <= now)
                item->nextRunMs_ = now + static_cast<double>(item->intervalMs_);
        }
        if (item->action_) RunLogged("scheduled item", item->action_);
    }
    return !due.empty();
}

void Panel::PickInto(const std::shared_ptr<VisualElement>& e, const Vector2& p,
                     VisualElement*& hit) {
    const ResolvedStyle& s = e->resolvedStyle();
    if (s.display == DisplayStyle::None || !e->enabledSelf()) return;
    const auto& children = e->children_;
    // Children are tried before their parent and the last child first, so the deepest, latest
    // match wins. A child outside its parent's bounds can still be hit if the clip allows it.
    for (auto it = children.rbegin(); it != children.rend() && !hit; ++it) PickInto(*it, p, hit);
    if (hit) return;
    // Visibility and picking mode rule out just this element, unlike display none or being
    // disabled, which end the search for the whole subtree.
    if (s.visibility == Visibility::Visible && e->pickingMode == PickingMode::Position &&
        e->worldBound_.Contains(p) && e->clip_.Contains(p))
        hit = e.get();
}

VisualElement* Panel::Pick(const Vector2& panelPoint) {
    VisualElement* hit = nullptr;
    PickInto(root_, panelPoint, hit);
    return hit;
}

void Panel::PointerDown(const Vector2& p) {
    VisualElement* hit = Pick(p);
    pressed_.reset();
    // The press climbs from the hit element to the first ancestor that handles it, which then
    // receives the moves and the release.
    for (VisualElement* e = hit; e; e = e->parent())
        if (e->HandlePointerDown(p)) {
            pressed_ = e->shared_from_this();
            break;
        }
    VisualElement* focusTarget = nullptr;
    for (VisualElement* e = hit; e && !focusTarget; e = e->parent())
        if (e->focusable()) focusTarget = e;
    // Focus goes to the nearest focusable ancestor, whoever took the press. Pressing where there
    // is none clears it.
    SetFocus(focusTarget);
}

void Panel::PointerMove(const Vector2& p) {
    // The pressed element may have left the panel since the press.
    if (pressed_ && pressed_->panel() == this) pressed_->HandlePointerMove(p);
}

void Panel::PointerUp(const Vector2& p) {
    // Moved out first, so no press is pending any more while the handler runs.
    std::shared_ptr<VisualElement> pressed = std::move(pressed_);
    pressed_.reset();
    if (!pressed || pressed->panel() != this) return;
    VisualElement* hit = Pick(p);
    // The flag tells whether the release landed on the pressed element or inside its subtree.
    pressed->HandlePointerUp(p, hit && pressed->Contains(hit));
}

void Panel::SendText(const std::string& utf8) {
    if (focused_ && focused_->enabledInHierarchy()) focused_->HandleText(utf8);
}

void Panel::SendKey(Key key) {
    if (focused_ && focused_->enabledInHierarchy()) focused_->HandleKey(key);
}

void Panel::SetFocus(VisualElement* element) {
    if (element == focused_.get()) return;
    // An unsuitable element leaves the present focus as it is; only null clears it.
    if (element &&
        (element->panel() != this || !element->focusable() || !element->enabledInHierarchy()))
        return;
    // The local pointer keeps the old element alive through its handlers. It hears of the loss
    // before the new one hears of the gain.
    std::shared_ptr<VisualElement> old = std::move(focused_);
    focused_ = element ? element->shared_from_this() : nullptr;
    if (old) {
        old->OnFocusChanged(false);
        FocusOutEvent out;
        old->SendEvent(out);
    }
    if (focused_) {
        std::shared_ptr<VisualElement> now = focused_;
        now->OnFocusChanged(true);
        FocusInEvent in;
        now->SendEvent(in);
    }
}

Vector2 CameraTransformWorldToPanel(const Panel& panel, const Vector3& worldPosition,
                                    const Camera& camera) {
    Vector3 screen = camera.WorldToScreenPoint(worldPosition);
    return panel.ScreenToPanel(Vector2(screen.x, screen.y));
}

// ---- UIDocument

UIDocument::UIDocument() : root_(std::make_shared<VisualElement>()) {
    root_->pickingMode = PickingMode::Ignore;
    root_->style.position = Position::Absolute;
    // Four zero insets with auto sizes make the layout stretch this root over the whole panel.
    root_->style.left = root_->style.top = root_->style.right = root_->style.bottom =
        Length::Pixels(0);
}

UIDocument::~UIDocument() { root_->RemoveFromHierarchy(); }

void UIDocument::OnEnable() {
    // The template is cloned once, so disabling and enabling again keeps the same elements and
    // their state.
    if (!built_ && visualTreeAsset) {
        visualTreeAsset->CloneInto(*root_);
        built_ = true;
    }
    if (!panelSettings) return;
    const auto& tree = panelSettings->visualTree();
    root_->layerOrder_ = sortingOrder;
    int index = 0;
    // Inserts after every child of equal or lower order, which keeps the tree sorted: with orders
    // 0, 1, 1, 5, a new 1 goes to index 3.
    for (const auto& child : tree->Children()) {
        if (child->layerOrder_ > sortingOrder) break;
        ++index;
    }
    tree->HierarchyInsert(index, root_);
}

void UIDocument::OnDisable() { root_->RemoveFromHierarchy(); }

void UIDocument::LateUpdate() {
    // A document whose root is not in this panel's tree does not drive it.
    if (panelSettings && root_->panel() == panelSettings.get()) panelSettings->UpdateFrame();
}

}  // namespace engine
