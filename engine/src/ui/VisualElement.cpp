/*
 * Keeps the tree of UI elements and carries focus, events and scheduled actions for it. A parent
 * owns its children through shared pointers, while a child points back with a plain pointer that
 * each change to the tree must keep in step. Add, Insert, Remove and Clear work on the content
 * container; the Hierarchy methods work on the element's own list. An element finds its panel by
 * climbing to the top, and one that is taken out gives up the focus on the way. Event callbacks
 * run through RunLogged, so one that throws does not stop the others.
 */
#include "engine/ui/VisualElement.h"

#include <algorithm>
#include <stdexcept>

#include "engine/Log.h"
#include "engine/Time.h"
#include "engine/ui/Panel.h"

namespace engine {

// ---- VisualElement

VisualElement::VisualElement(std::string elementName) : name(std::move(elementName)) {}

VisualElement::~VisualElement() {
    // Children that others still hold must not point back at a freed parent.
    for (auto& child : children_) child->parent_ = nullptr;
}

// One disabled ancestor is enough to disable everything below it.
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

// Climbs from the given element instead of searching the subtree. An element contains itself, and
// null is contained in nothing.
bool VisualElement::Contains(const VisualElement* element) const {
    for (const VisualElement* e = element; e; e = e->parent_)
        if (e == this) return true;
    return false;
}

void VisualElement::Add(std::shared_ptr<VisualElement> child) {
    VisualElement* target = contentContainer();
    // HierarchyInsert takes the child out of its old place before it checks the index. Adding
    // again the first of three children therefore needs index 2, not 3. A null child is let
    // through here and rejected there.
    int end = target->childCount() - (child && child->parent_ == target ? 1 : 0);
    target->HierarchyInsert(end, std::move(child));
}

void VisualElement::Insert(int index, std::shared_ptr<VisualElement> child) {
    contentContainer()->HierarchyInsert(index, std::move(child));
}

int VisualElement::childCount() const {
    const VisualElement* target = contentContainer();
    return static_cast<int>(target->children_.size());
}

// An index out of range throws std::out_of_range; a negative one turns into a huge unsigned value
// and throws as well.
const std::shared_ptr<VisualElement>& VisualElement::ElementAt(int index) const {
    return contentContainer()->children_.at(static_cast<std::size_t>(index));
}

void VisualElement::HierarchyInsert(int index, std::shared_ptr<VisualElement> child) {
    if (!child) throw std::invalid_argument("cannot add an empty element to \"" + name + "\"");
    // Also catches adding an element to itself. A loop in the parent links would make every climb
    // to the root endless.
    if (child->Contains(this))
        throw std::invalid_argument("adding \"" + child->name + "\" to \"" + name +
                                    "\" would put an element inside itself");
    // panel() reads only the topmost element's panel_, so a root placed under a parent would no
    // longer lead to its panel.
    if (child->panel_)
        throw std::invalid_argument("a panel's root cannot be added to another element");
    // Taken from its old parent first, so the index counts the children without it.
    if (child->parent_) child->parent_->HierarchyRemove(child.get());
    // With children A, B, C, inserting A at 2 finds B, C left, so 2 is still in range and the
    // result is B, C, A.
    int count = static_cast<int>(children_.size());
    if (index < 0 || index > count)
        throw std::out_of_range("child index " + std::to_string(index) + " outside 0.." +
                                std::to_string(count) + " of \"" + name + "\"");
    child->parent_ = this;
    children_.insert(children_.begin() + index, std::move(child));
}

int VisualElement::IndexOf(const VisualElement* child) const {
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == child) return static_cast<int>(i);
    return -1;
}

void VisualElement::Remove(VisualElement* child) { contentContainer()->HierarchyRemove(child); }

// Takes direct children only; null or a deeper descendant throws.
void VisualElement::HierarchyRemove(VisualElement* child) {
    int index = IndexOf(child);
    if (index < 0)
        throw std::invalid_argument("\"" + (child ? child->name : std::string()) +
                                    "\" is not a child of \"" + name + "\"");
    // Keep the child alive until it is fully detached.
    std::shared_ptr<VisualElement> keep = children_[static_cast<std::size_t>(index)];
    children_.erase(children_.begin() + index);
    // The child is already off the list but still has its parent link, so during the focus change
    // it can still reach the panel.
    keep->LeavePanel(panel());
    keep->parent_ = nullptr;
}

void VisualElement::RemoveFromHierarchy() {
    if (parent_) parent_->HierarchyRemove(this);
}

void VisualElement::Clear() {
    VisualElement* target = contentContainer();
    std::vector<std::shared_ptr<VisualElement>> old;
    // The list is emptied before any focus changes, so the loop below runs over a private list
    // that code called from SetFocus cannot alter. It also keeps the children alive until the end.
    old.swap(target->children_);
    Panel* p = target->panel();
    for (auto& child : old) {
        child->LeavePanel(p);
        child->parent_ = nullptr;
    }
}

// Covers focus on this element and on anything below it. A null panel means the tree was not
// attached to one, so there is nothing to do.
void VisualElement::LeavePanel(Panel* panel) {
    // The focus does not stay on an element that left the panel.
    if (panel && panel->focusedElement() && Contains(panel->focusedElement()))
        panel->SetFocus(nullptr);
}

// Looked up on each call rather than stored per element, so moving a subtree leaves no stale
// pointers. Null when the top element has no panel.
Panel* VisualElement::panel() const {
    const VisualElement* top = this;
    while (top->parent_) top = top->parent_;
    return top->panel_;
}

// An empty name or class places no condition; when both are given, both must match.
bool VisualElement::Matches(const VisualElement& e, std::string_view elementName,
                            std::string_view className) {
    return (elementName.empty() || e.name == elementName) &&
           (className.empty() || e.ClassListContains(className));
}

// Visits parents before children and siblings in order, until the visitor returns false. The
// element must be owned by a shared_ptr, or shared_from_this throws.
bool VisualElement::Visit(const std::function<bool(const std::shared_ptr<VisualElement>&)>& visit) {
    // Walk a copy of each child list: a visitor may change the tree.
    std::vector<std::shared_ptr<VisualElement>> stack{shared_from_this()};
    while (!stack.empty()) {
        std::shared_ptr<VisualElement> e = std::move(stack.back());
        stack.pop_back();
        if (!visit(e)) return false;
        // Pushed in reverse so that the first child is popped first: for children A and B, A's
        // whole subtree comes before B. The list is read after the visit, so children the visitor
        // has just added are walked too.
        for (auto it = e->children_.rbegin(); it != e->children_.rend(); ++it) stack.push_back(*it);
    }
    return true;
}

// ---- focus

void VisualElement::Focus() {
    Panel* p = panel();
    // Does nothing, without an error, when the element has no panel, cannot take focus or is
    // disabled at any level.
    if (p && focusable() && enabledInHierarchy()) p->SetFocus(this);
}

void VisualElement::Blur() {
    Panel* p = panel();
    // Only the holder may clear the focus, so blurring one element does not take it from another.
    if (p && p->focusedElement() == this) p->SetFocus(nullptr);
}

bool VisualElement::focused() const {
    Panel* p = panel();
    return p && p->focusedElement() == this;
}

// ---- events

int VisualElement::AddCallback(std::type_index type, TrickleDown trickle,
                               std::function<void(EventBase&)> callback) {
    int id = nextCallbackId_++;
    callbacks_.push_back({id, type, trickle, std::move(callback)});
    return id;
}

// An id that is not registered here changes nothing.
void VisualElement::UnregisterCallback(int id) {
    callbacks_.erase(std::remove_if(callbacks_.begin(), callbacks_.end(),
                                    [&](const Callback& c) { return c.id == id; }),
                     callbacks_.end());
}

void VisualElement::RunCallbacks(EventBase& event, bool trickle) {
    // Types must match exactly: a callback registered for a base event type does not run for a
    // derived one.
    std::type_index type(typeid(event));
    // A callback removed during this run is still called from the copy, and one added now waits
    // for the next run.
    std::vector<Callback> callbacks = callbacks_;  // a callback may register or unregister
    for (auto& c : callbacks) {
        if (c.type != type || (c.trickle == TrickleDown::Yes) != trickle) continue;
        event.currentTarget = this;
        RunLogged("\"" + name + "\" event callback", [&] { c.run(event); });
        // Stopping takes effect at once, so later callbacks on this same element are skipped too.
        if (event.isPropagationStopped()) return;
    }
}

// Goes down from the root, then back up, and the target takes part in both passes. For root > A >
// B, an event sent to B visits root, A, B and then B, A, root. The path is fixed before the first
// callback, so changes to the tree do not redirect the event.
void VisualElement::SendEvent(EventBase& event) {
    event.target = this;
    // Keep the path alive: a callback may take elements out of the tree.
    std::vector<std::shared_ptr<VisualElement>> path;
    for (VisualElement* e = this; e; e = e->parent_) path.push_back(e->shared_from_this());
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        (*it)->RunCallbacks(event, true);
        if (event.isPropagationStopped()) return;
    }
    for (auto& e : path) {
        e->RunCallbacks(event, false);
        if (event.isPropagationStopped()) return;
    }
}

// ---- scheduler

ScheduledItem& ScheduledItem::Every(long milliseconds) {
    intervalMs_ = std::max(0L, milliseconds);
    return *this;
}

ScheduledItem& ScheduledItem::StartingIn(long milliseconds) {
    delayMs_ = std::max(0L, milliseconds);
    return *this;
}

// The reference stays good while items_ holds the item: the list stores shared pointers, so its
// growth does not move the item itself.
ScheduledItem& Scheduler::Execute(std::function<void()> action) {
    auto item = std::make_shared<ScheduledItem>();
    item->action_ = std::move(action);
    items_.push_back(item);
    return *item;
}

// Lets no exception out, whatever its type; the result tells whether run finished.
bool RunLogged(const std::string& what, const std::function<void()>& run) {
    try {
        run();
        return true;
    } catch (const std::exception& e) {
        Log::Error(what + " failed: " + e.what());
    } catch (...) {
        Log::Error(what + " failed");
    }
    return false;
}

}  // namespace engine
