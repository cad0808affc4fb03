#pragma once
// Retained-mode UI elements: a tree of elements with names, style classes and an inline style,
// documents that show their root element on a panel, labels and buttons.
//
// Elements are shared: a parent holds its children, and code that keeps an element across frames
// holds it too, so an element outlives its removal from the tree for as long as someone uses it.
// Panel coordinates are panel units with the origin at the top left, y down; the panel covers the
// screen, one unit being `scale` screen pixels.
//
// Main thread only.
#include <functional>
#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/GameObject.h"
#include "engine/MathUtil.h"

namespace engine {

class Camera;
class Panel;

enum class DisplayStyle { Flex, None };
enum class Position { Relative, Absolute };
enum class PickingMode { Position, Ignore };
enum class FontStyle { Normal, Bold, Italic, BoldAndItalic };
enum class LengthUnit { Pixel, Percent };

struct Length {
    float value = 0.0f;
    LengthUnit unit = LengthUnit::Pixel;
    static Length Pixels(float value) { return {value, LengthUnit::Pixel}; }
    static Length Percent(float value) { return {value, LengthUnit::Percent}; }
    bool operator==(const Length&) const = default;
};

struct Translate {
    Length x;
    Length y;
    bool operator==(const Translate&) const = default;
};

// An element's own style. Unset properties take the toolkit's defaults: offsets none, colours
// inherited (text) or transparent (background), font size and style inherited.
struct Style {
    DisplayStyle display = DisplayStyle::Flex;
    Position position = Position::Relative;
    std::optional<Length> left, top, right, bottom;
    Length paddingLeft, paddingRight, paddingTop, paddingBottom;
    std::optional<glm::vec4> color;  // text colour, r g b a in 0..1
    std::optional<glm::vec4> backgroundColor;
    std::optional<float> fontSize;
    std::optional<FontStyle> fontStyle;  // font style and weight
    float borderTopLeftRadius = 0.0f, borderTopRightRadius = 0.0f;
    float borderBottomLeftRadius = 0.0f, borderBottomRightRadius = 0.0f;
    Translate translate;
    float opacity = 1.0f;
};

class VisualElement : public std::enable_shared_from_this<VisualElement> {
  public:
    explicit VisualElement(std::string elementName = {});
    virtual ~VisualElement();
    VisualElement(const VisualElement&) = delete;
    VisualElement& operator=(const VisualElement&) = delete;

    std::string name;
    Style style;
    PickingMode pickingMode = PickingMode::Position;

    // A disabled element and everything under it take no clicks.
    bool enabledSelf() const { return enabledSelf_; }
    bool enabledInHierarchy() const;
    void SetEnabled(bool enabled) { enabledSelf_ = enabled; }

    void AddToClassList(const std::string& className);
    void RemoveFromClassList(const std::string& className);
    void EnableInClassList(const std::string& className, bool enable);
    bool ClassListContains(std::string_view className) const;
    const std::vector<std::string>& GetClasses() const { return classes_; }

    // Tree. Add and Insert take the child from its old parent; they throw std::invalid_argument
    // for an empty child or one that would make a cycle, and Insert std::out_of_range for a bad
    // index. Remove throws std::invalid_argument when the element is not a child of this one.
    VisualElement* parent() const { return parent_; }
    void Add(std::shared_ptr<VisualElement> child);
    void Insert(int index, std::shared_ptr<VisualElement> child);
    void Remove(VisualElement* child);
    void RemoveFromHierarchy();  // nothing when it has no parent
    void Clear();
    int childCount() const { return static_cast<int>(children_.size()); }
    const std::shared_ptr<VisualElement>& ElementAt(int index) const { return children_.at(index); }
    const std::vector<std::shared_ptr<VisualElement>>& Children() const { return children_; }
    int IndexOf(const VisualElement* child) const;      // -1 when not a child
    bool Contains(const VisualElement* element) const;  // this element or below it

    // The panel this element's tree is shown on, or nullptr.
    Panel* panel() const;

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

  private:
    friend class Panel;
    static bool Matches(const VisualElement& e, std::string_view elementName,
                        std::string_view className);
    // Visits this element and its descendants, depth first, until `visit` answers false.
    bool Visit(const std::function<bool(const std::shared_ptr<VisualElement>&)>& visit);

    VisualElement* parent_ = nullptr;
    Panel* panel_ = nullptr;  // set on a panel's own root only
    std::vector<std::shared_ptr<VisualElement>> children_;
    std::vector<std::string> classes_;
    bool enabledSelf_ = true;
};

class TextElement : public VisualElement {
  public:
    explicit TextElement(std::string content = {}) : text(std::move(content)) {}
    std::string text;
};

class Label : public TextElement {
  public:
    using TextElement::TextElement;
};

class Button : public TextElement {
  public:
    using TextElement::TextElement;

    // Click handlers, run in the order added. Returns an id for RemoveClickHandler.
    int AddClickHandler(std::function<void()> handler);
    void RemoveClickHandler(int id);
    // What a tap on the button does: runs every handler unless the button is disabled in the
    // hierarchy. A handler that throws is logged and the others still run.
    void Click();

  private:
    struct Handler {
        int id;
        std::function<void()> run;
    };
    std::vector<Handler> handlers_;
    int nextId_ = 1;
};

class Panel {
  public:
    Panel();
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    // The panel every document uses unless given another.
    static const std::shared_ptr<Panel>& Default();

    // The panel's own root; documents add their roots under it.
    const std::shared_ptr<VisualElement>& visualTree() const { return root_; }

    // Screen pixels per panel unit; throws std::invalid_argument unless positive.
    float scale() const { return scale_; }
    void SetScale(float scale);
    Vector2 size() const;  // the screen's size in panel units
    // From screen pixels (origin bottom left) to panel coordinates (origin top left).
    Vector2 ScreenToPanel(const Vector2& screenPosition) const;

  private:
    std::shared_ptr<VisualElement> root_;
    float scale_ = 1.0f;
};

// Where a world point lands on a panel through a camera, in panel coordinates.
Vector2 CameraTransformWorldToPanel(const Panel& panel, const Vector3& worldPosition,
                                    const Camera& camera);

// A component that shows a tree of elements on a panel while it is enabled on an active object.
class UIDocument : public Component {
  public:
    UIDocument();
    ~UIDocument() override;

    const std::shared_ptr<VisualElement>& rootVisualElement() const { return root_; }
    // Set before the document is enabled; nullptr keeps the tree off every panel.
    std::shared_ptr<Panel> panelSettings = Panel::Default();

  protected:
    void OnEnable() override;
    void OnDisable() override;
    bool HasUpdate() const override { return false; }

  private:
    std::shared_ptr<VisualElement> root_;
};

}  // namespace engine
