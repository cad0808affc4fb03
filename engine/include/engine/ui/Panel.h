#pragma once
// Panels and UI documents.
//
// A panel covers the screen, one panel unit being `scale` screen pixels. Its frame step, run once
// per frame from the late step of any document shown on it (the documents are the one bridge to
// the frame loop), does in this order: the pointer and keyboard input of the frame, the style and
// layout passes, the scheduler, and the layout again when a scheduled item ran.
//
// Picking answers the top-most element under a point: later children lie above earlier ones, and
// an element counts only while it and its ancestors are displayed and enabled, it is visible, its
// picking mode is Position and the point is inside every clipping (overflow hidden) ancestor.
//
// Main thread only.
#include <memory>
#include <vector>

#include "engine/GameObject.h"
#include "engine/MathUtil.h"
#include "engine/ui/VisualElement.h"

namespace engine {

class Camera;
class DropdownField;
class Font;
class TemplateAsset;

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

    // The font text is measured with; the system's Japanese font (Font::Default) unless set.
    const std::shared_ptr<const Font>& font();
    void SetFont(std::shared_ptr<const Font> font) { font_ = std::move(font); }

    // Runs the frame step at most once per frame (by the frame clock's count).
    void UpdateFrame();
    // The parts of the frame step, for tests and tools that drive a panel by hand.
    void ProcessInput();
    void Layout();  // style pass, then layout pass
    // Answers whether any item ran.
    bool RunScheduler();

    // The top-most pickable element at a panel point, or nullptr.
    VisualElement* Pick(const Vector2& panelPoint);

    // Pointer input in panel coordinates: a press picks the element under it, gives the keyboard
    // focus to it when it is focusable and takes it away otherwise; the release clicks the
    // pressed control when it is still under the pointer.
    void PointerDown(const Vector2& panelPoint);
    void PointerMove(const Vector2& panelPoint);
    void PointerUp(const Vector2& panelPoint);
    // Keyboard input for the focused element.
    void SendText(const std::string& utf8);
    void SendKey(Key key);

    VisualElement* focusedElement() const { return focused_.get(); }
    void SetFocus(VisualElement* element);  // nullptr takes the focus away

  private:
    friend class UIDocument;
    friend class DropdownField;
    // Closes the lists of dropdowns that left the panel or are no longer displayed, and takes the
    // focus from an element that is no longer displayed or enabled.
    void ReleaseHidden();
    void PickInto(const std::shared_ptr<VisualElement>& element, const Vector2& p,
                  VisualElement*& hit);

    std::shared_ptr<VisualElement> root_;
    float scale_ = 1.0f;
    std::shared_ptr<const Font> font_;
    std::int64_t lastFrame_ = -1;
    bool pointerWasPressed_ = false;
    std::shared_ptr<VisualElement> pressed_;  // the control a press went to
    std::shared_ptr<VisualElement> focused_;
    std::vector<std::weak_ptr<DropdownField>> openDropdowns_;
};

// Where a world point lands on a panel through a camera, in panel coordinates.
Vector2 CameraTransformWorldToPanel(const Panel& panel, const Vector3& worldPosition,
                                    const Camera& camera);

// A component that shows a tree of elements on a panel while it is enabled on an active object.
// Its root fills the panel; a template given before the first enable is instantiated into it
// then, and the tree is kept across disable and enable.
class UIDocument : public Component {
  public:
    UIDocument();
    ~UIDocument() override;

    const std::shared_ptr<VisualElement>& rootVisualElement() const { return root_; }
    // Set before the document is enabled; nullptr keeps the tree off every panel.
    std::shared_ptr<Panel> panelSettings = Panel::Default();
    // Documents with a higher order lie above those with a lower one; equal orders keep the
    // order in which they were shown.
    float sortingOrder = 0.0f;
    std::shared_ptr<const TemplateAsset> visualTreeAsset;

  protected:
    void OnEnable() override;
    void OnDisable() override;
    void LateUpdate() override;

  private:
    std::shared_ptr<VisualElement> root_;
    bool built_ = false;
};

}  // namespace engine
