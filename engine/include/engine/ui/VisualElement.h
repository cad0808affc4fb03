#pragma once
// Retained-mode UI elements: a tree of elements with names, style classes, an inline style, event
// callbacks and a scheduler.
//
// Elements are shared: a parent holds its children, and code that keeps an element across frames
// holds it too, so an element outlives its removal from the tree for as long as someone uses it.
// Panel coordinates are panel units with the origin at the top left, y down.
//
// Events travel in two phases: down from the panel's root to the target's parent (callbacks
// registered with TrickleDown::Yes), then from the target up to the root (the others, the target's
// own first). StopPropagation ends the journey after the callback that called it. A callback that
// throws is logged and the event goes on.
//
// Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "engine/Input.h"
#include "engine/MathUtil.h"
#include "engine/ui/Style.h"

namespace engine {

class Panel;
class StyleSheet;
class VisualElement;

struct Rect {
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
    float xMax() const { return x + width; }
    float yMax() const { return y + height; }
    bool Contains(const Vector2& p) const {
        return p.x >= x && p.x < xMax() && p.y >= y && p.y < yMax();
    }
    bool operator==(const Rect&) const = default;
};

enum class TrickleDown { No, Yes };

class EventBase {
  public:
    virtual ~EventBase() = default;
    VisualElement* target = nullptr;
    VisualElement* currentTarget = nullptr;
    void StopPropagation() { propagationStopped_ = true; }
    bool isPropagationStopped() const { return propagationStopped_; }

  private:
    bool propagationStopped_ = false;
};

// Enter in a single-line text field.
class SubmitEvent : public EventBase {};
class FocusInEvent : public EventBase {};
class FocusOutEvent : public EventBase {};

// A control's value changed, from code or from the user.
template <typename T>
class ChangeEvent : public EventBase {
  public:
    T previousValue{};
    T newValue{};
};

// Work an element asks to run later: once at the panel's next scheduler update (after layout, so
// the new geometry is there), or every N milliseconds from then on. Items run only while their
// element is on a panel, displayed or not.
class ScheduledItem {
  public:
    ScheduledItem& Every(long milliseconds);
    ScheduledItem& StartingIn(long milliseconds);
    void Pause() { active_ = false; }
    void Resume() { active_ = true; }
    bool isActive() const { return active_; }

  private:
    friend class Scheduler;
    friend class Panel;
    std::function<void()> action_;
    long intervalMs_ = -1;  // -1: once
    long delayMs_ = 0;
    double nextRunMs_ = -1.0;  // -1: not yet seen by a scheduler update
    bool active_ = true;
    bool done_ = false;
};

class Scheduler {
  public:
    ScheduledItem& Execute(std::function<void()> action);

  private:
    friend class Panel;
    std::vector<std::shared_ptr<ScheduledItem>> items_;
};

class VisualElement : public std::enable_shared_from_this<VisualElement> {
  public:
    explicit VisualElement(std::string elementName = {});
    virtual ~VisualElement();
    VisualElement(const VisualElement&) = delete;
    VisualElement& operator=(const VisualElement&) = delete;

    // The type's name as templates and tree dumps write it.
    virtual std::string_view typeName() const { return "VisualElement"; }

    std::string name;
    Style style;  // the inline style
    PickingMode pickingMode = PickingMode::Position;
    // Style sheets whose class rules apply to this element and everything under it.
    std::vector<std::shared_ptr<const StyleSheet>> styleSheets;

    // What the last style pass computed, and where the last layout pass put the element: `layout`
    // relative to the parent's top left, `worldBound` in panel coordinates with translations.
    const ResolvedStyle& resolvedStyle() const { return resolved_; }
    const Rect& layout() const { return layout_; }
    const Rect& worldBound() const { return worldBound_; }

    // A disabled element and everything under it take no clicks, focus or picking.
    bool enabledSelf() const { return enabledSelf_; }
    bool enabledInHierarchy() const;
    void SetEnabled(bool enabled) { enabledSelf_ = enabled; }

    void AddToClassList(const std::string& className);
    void RemoveFromClassList(const std::string& className);
    void EnableInClassList(const std::string& className, bool enable);
    bool ClassListContains(std::string_view className) const;
    const std::vector<std::string>& GetClasses() const { return classes_; }

    // Tree. Add and Insert put the child into contentContainer() (the element itself unless a
    // control says otherwise) and take it from its old parent; they throw std::invalid_argument
    // for an empty child or one that would make a cycle, and Insert std::out_of_range for a bad
    // index. Remove throws std::invalid_argument when the element is not a child of the content
    // container. The hierarchy calls work on the element's own children whatever the container.
    VisualElement* parent() const { return parent_; }
    virtual VisualElement* contentContainer() const { return const_cast<VisualElement*>(this); }
    void Add(std::shared_ptr<VisualElement> child);
    void Insert(int index, std::shared_ptr<VisualElement> child);
    void Remove(VisualElement* child);
    void RemoveFromHierarchy();  // nothing when it has no parent
    void Clear();
    int childCount() const;
    const std::shared_ptr<VisualElement>& ElementAt(int index) const;
    void HierarchyInsert(int index, std::shared_ptr<VisualElement> child);
    void HierarchyRemove(VisualElement* child);
    const std::vector<std::shared_ptr<VisualElement>>& Children() const { return children_; }
    int IndexOf(const VisualElement* child) const;      // own children; -1 when not a child
    bool Contains(const VisualElement* element) const;  // this element or below it

    // The panel this element's tree is shown on, or nullptr.
    Panel* panel() const;

    // Whether this element can take the keyboard focus (text fields).
    virtual bool focusable() const { return false; }
    void Focus();  // nothing unless focusable, enabled and on a panel
    void Blur();   // gives the focus up if it has it
    bool focused() const;

    Scheduler& schedule() { return scheduler_; }

    // Event callbacks by event type. Returns an id for UnregisterCallback.
    template <typename E>
    int RegisterCallback(std::function<void(E&)> callback, TrickleDown trickle = TrickleDown::No) {
        return AddCallback(typeid(E), trickle,
                           [cb = std::move(callback)](EventBase& e) { cb(static_cast<E&>(e)); });
    }
    void UnregisterCallback(int id);
    // Sends the event to this element along the path described at the top of this file.
    void SendEvent(EventBase& event);

    // The first element of type T, in tree order from this element (included), with that name
    // and style class; an empty name or class matches any. nullptr when there is none.
    template <typename T = VisualElement>
    std::shared_ptr<T> Q(std::string_view elementName = {}, std::string_view className = {}) {
        std::shared_ptr<T> found;
        Visit([&](const std::shared_ptr<VisualElement>& e) {
            if (!Matches(*e, elementName, className)) return true;
            found = std::dynamic_pointer_cast<T>(e);
            return found == nullptr;
        });
        return found;
    }
    // Every such element, in tree order.
    template <typename T = VisualElement>
    std::vector<std::shared_ptr<T>> Query(std::string_view elementName = {},
                                          std::string_view className = {}) {
        std::vector<std::shared_ptr<T>> out;
        Visit([&](const std::shared_ptr<VisualElement>& e) {
            if (Matches(*e, elementName, className))
                if (auto t = std::dynamic_pointer_cast<T>(e)) out.push_back(std::move(t));
            return true;
        });
        return out;
    }
    // Visits this element and its descendants, depth first, until `visit` answers false.
    bool Visit(const std::function<bool(const std::shared_ptr<VisualElement>&)>& visit);

    // The text a layout pass measures for the element's own content; none for plain elements.
    virtual const std::string* measuredText() const { return nullptr; }

  protected:
    // Pointer input that reached this element as the picked one or one of its ancestors.
    friend class Panel;
    virtual bool HandlePointerDown(const Vector2& /*panelPoint*/) { return false; }
    virtual void HandlePointerMove(const Vector2& /*panelPoint*/) {}
    virtual void HandlePointerUp(const Vector2& /*panelPoint*/, bool /*over*/) {}
    // A key or typed text while the element has the focus.
    virtual void HandleText(const std::string& /*utf8*/) {}
    virtual void HandleKey(Key /*key*/) {}
    virtual void OnFocusChanged(bool /*focused*/) {}

  private:
    friend class LayoutPass;
    friend class StylePass;
    friend class UIDocument;
    friend class DropdownField;
    static bool Matches(const VisualElement& e, std::string_view elementName,
                        std::string_view className);
    void LeavePanel(Panel* panel);
    int AddCallback(std::type_index type, TrickleDown trickle,
                    std::function<void(EventBase&)> callback);
    void RunCallbacks(EventBase& event, bool trickle);

    struct Callback {
        int id;
        std::type_index type;
        TrickleDown trickle;
        std::function<void(EventBase&)> run;
    };

    VisualElement* parent_ = nullptr;
    Panel* panel_ = nullptr;   // set on a panel's own root only
    float layerOrder_ = 0.0f;  // among the panel root's children: documents, then popups
    std::vector<std::shared_ptr<VisualElement>> children_;
    std::vector<std::string> classes_;
    std::vector<Callback> callbacks_;
    int nextCallbackId_ = 1;
    bool enabledSelf_ = true;
    Scheduler scheduler_;
    ResolvedStyle resolved_;
    Rect layout_;
    Rect worldBound_;
    Rect clip_{-1e30f, -1e30f, 2e30f, 2e30f};  // panel area where the element can be picked
};

// Calls `run` and logs what it throws, naming `what`; answers whether it ran without throwing.
bool RunLogged(const std::string& what, const std::function<void()>& run);

}  // namespace engine
