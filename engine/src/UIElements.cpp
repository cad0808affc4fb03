/*
 * Keeps a tree of UI elements, finds and changes parts of it, and runs button clicks. A parent
 * owns its children through shared pointers while a child points back with a plain pointer, so
 * each path that adds or removes a child must set or clear that pointer. Only a Panel's root
 * carries a panel pointer; other elements find theirs by climbing to the top. A UIDocument hangs
 * its own root under the panel's tree when enabled and takes it out when disabled or destroyed.
 */
#include "engine/UIElements.h"

#include <algorithm>
#include <stdexcept>

#include "engine/Camera.h"
#include "engine/Log.h"

namespace engine {

// ---- VisualElement

VisualElement::VisualElement(std::string elementName) : name(std::move(elementName)) {}

VisualElement::~VisualElement() {
    // Children that others still hold must not point back at a freed parent.
    for (auto& child : children_) child->parent_ = nullptr;
}

bool VisualElement::enabledInHierarchy() const {
    for (const VisualElement* e = this; e; e = e->parent_)
        if (!e->enabledSelf_) return false;
    return true;
}

void VisualElement::AddToClassList(const std::string& className) {
    if (!ClassListContains(className)) classes_.push_back(className);
}

void VisualElement::RemoveFromClassList(const std::string& className) {
    classes_.erase(std::remove(classes_.begin(), classes_.end(), className), classes_.end());
}

void VisualElement::EnableInClassList(const std::string& className, bool enable) {
    if (enable)
        AddToClassList(className);
    else
        RemoveFromClassList(className);
}

bool VisualElement::ClassListContains(std::string_view className) const {
    return std::find(classes_.begin(), classes_.end(), className) != classes_.end();
}

// An element contains itself, which is what lets Insert refuse to add an element to itself; null
// is contained nowhere.
bool VisualElement::Contains(const VisualElement* element) const {
    for (const VisualElement* e = element; e; e = e->parent_)
        if (e == this) return true;
    return false;
}

void VisualElement::Add(std::shared_ptr<VisualElement> child) {
    // Insert removes the child from its old parent before it applies the index, so a child already
    // here must not be counted: with A, B, C, adding A again gives index 2 and the order B, C, A.
    int end = childCount() - (child && child->parent_ == this ? 1 : 0);
    Insert(end, std::move(child));
}

void VisualElement::Insert(int index, std::shared_ptr<VisualElement> child) {
    if (!child) throw std::invalid_argument("cannot add an empty element to \"" + name + "\"");
    // A loop of parents would make the climbs in panel() and enabledInHierarchy() run forever.
    if (child->Contains(this))
        throw std::invalid_argument("adding \"" + child->name + "\" to \"" + name +
                                    "\" would put an element inside itself");
    if (child->panel_)
        throw std::invalid_argument("a panel's root cannot be added to another element");
    // Taken from its old parent first, so the index counts the children without it.
    if (child->parent_) child->parent_->Remove(child.get());
    if (index < 0 || index > childCount())
        throw std::out_of_range("child index " + std::to_string(index) + " outside 0.." +
                                std::to_string(childCount()) + " of \"" + name + "\"");
    child->parent_ = this;
    children_.insert(children_.begin() + index, std::move(child));
}

int VisualElement::IndexOf(const VisualElement* child) const {
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == child) return static_cast<int>(i);
    return -1;
}

void VisualElement::Remove(VisualElement* child) {
    int index = IndexOf(child);
    if (index < 0)
        throw std::invalid_argument("\"" + (child ? child->name : std::string()) +
                                    "\" is not a child of \"" + name + "\"");
    // Keep the child alive until it is fully detached.
    std::shared_ptr<VisualElement> keep = children_[static_cast<std::size_t>(index)];
    children_.erase(children_.begin() + index);
    keep->parent_ = nullptr;
}

void VisualElement::RemoveFromHierarchy() {
    if (parent_) parent_->Remove(this);
}

void VisualElement::Clear() {
    std::vector<std::shared_ptr<VisualElement>> old;
    // The list is emptied first; children held by no one else are freed when `old` goes out of
    // scope, after their parent pointers are cleared.
    old.swap(children_);
    for (auto& child : old) child->parent_ = nullptr;
}

Panel* VisualElement::panel() const {
    const VisualElement* top = this;
    while (top->parent_) top = top->parent_;
    return top->panel_;
}

bool VisualElement::Matches(const VisualElement& e, std::string_view elementName,
                            std::string_view className) {
    // An empty name or class sets no condition, so with both empty each element matches.
    return (elementName.empty() || e.name == elementName) &&
           (className.empty() || e.ClassListContains(className));
}

// Visits depth first, parents before children: a root with A (holding A1) and B gives root, A, A1,
// B. The visitor stops the walk by returning false. The element must be owned by a shared_ptr, as
// shared_from_this needs it.
bool VisualElement::Visit(const std::function<bool(const std::shared_ptr<VisualElement>&)>& visit) {
    // Walk a copy of each child list: a visitor may change the tree.
    std::vector<std::shared_ptr<VisualElement>> stack{shared_from_this()};
    while (!stack.empty()) {
        std::shared_ptr<VisualElement> e = std::move(stack.back());
        stack.pop_back();
        if (!visit(e)) return false;
        // Pushed in reverse so that the first child is popped first. The list is read after the
        // visit, so children the visitor gave this element are walked too, while siblings already
        // on the stack are visited even if removed meanwhile.
        for (auto it = e->children_.rbegin(); it != e->children_.rend(); ++it) stack.push_back(*it);
    }
    return true;
}

// ---- Button

int Button::AddClickHandler(std::function<void()> handler) {
    // Ids are not reused, so an old id cannot remove a newer handler.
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
    // A handler removed during the click still runs this time, and one added waits for the next.
    std::vector<Handler> handlers = handlers_;  // a handler may add or remove handlers
    for (auto& h : handlers) {
        if (!h.run) continue;
        try {
            h.run();
        } catch (const std::exception& e) {
            Log::Error(std::string("button \"") + name + "\" click handler failed: " + e.what());
        } catch (...) {
            Log::Error("button \"" + name + "\" click handler failed");
        }
    }
}

// ---- Panel

Panel::Panel() : root_(std::make_shared<VisualElement>("PanelRoot")) { root_->panel_ = this; }

// Others may still hold the root, whose panel() must then give null.
Panel::~Panel() { root_->panel_ = nullptr; }

const std::shared_ptr<Panel>& Panel::Default() {
    static auto* panel = new std::shared_ptr<Panel>(std::make_shared<Panel>());  // process-wide
    return *panel;
}

void Panel::SetScale(float scale) {
    // Written as a negated test so that NaN is refused too.
    if (!(scale > 0.0f))
        throw std::invalid_argument("panel scale must be positive: " + std::to_string(scale));
    scale_ = scale;
}

Vector2 Panel::size() const {
    return Vector2(static_cast<float>(Screen::width()), static_cast<float>(Screen::height())) /
           scale_;
}

Vector2 Panel::ScreenToPanel(const Vector2& screenPosition) const {
    // Screen y counts up from the bottom, panel y down from the top: with height 1080 and scale 2,
    // screen (200, 1000) becomes (100, 40).
    return Vector2(screenPosition.x, static_cast<float>(Screen::height()) - screenPosition.y) /
           scale_;
}

Vector2 CameraTransformWorldToPanel(const Panel& panel, const Vector3& worldPosition,
                                    const Camera& camera) {
    Vector3 screen = camera.WorldToScreenPoint(worldPosition);
    return panel.ScreenToPanel(Vector2(screen.x, screen.y));
}

// ---- UIDocument

UIDocument::UIDocument() : root_(std::make_shared<VisualElement>()) {}

UIDocument::~UIDocument() { root_->RemoveFromHierarchy(); }

void UIDocument::OnEnable() {
    // The root keeps its content while disabled, so enabling again brings back the same elements,
    // now as the last child of the panel's tree.
    if (panelSettings) panelSettings->visualTree()->Add(root_);
}

void UIDocument::OnDisable() { root_->RemoveFromHierarchy(); }

}  // namespace engine
