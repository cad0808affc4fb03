#pragma once
// The layout pass (inside the toolkit): a subset of flexbox over resolved styles.
//
// Every displayed element gets a rectangle. Children in the flow are stacked along the parent's
// flex direction inside its padding; each takes its width or height (pixels or percent of the
// parent's inner size) or, when auto, what its content needs (text measured with the panel's
// font, wrapped at the available width when white-space is normal); then free room goes to the
// children by flex-grow, missing room is taken by flex-shrink down to each one's min size. Across
// the direction a child is stretched unless align-self (or the parent's align-items) says start,
// centre or end. Margins lie around each child. Absolute children are placed by left, top, right
// and bottom inside the parent and take no room in the flow; relative ones are shifted by them.
// A scroll view's content keeps its full height and moves up by the scroll offset. World bounds
// add the translations (rotation is not part of the bounds); overflow hidden clips picking.
#include <map>
#include <utility>

#include "engine/ui/VisualElement.h"

namespace engine {

class Font;

class LayoutPass {
  public:
    // Lays out `root` in `rect` (panel coordinates). `font` may be null when no element has text.
    static void Run(VisualElement& root, const Rect& rect, const Font* font);

  private:
    struct Size {
        float width = 0.0f, height = 0.0f;
    };
    explicit LayoutPass(const Font* font) : font_(font) {}
    // What the element needs when auto sized, padding included, with the width it may use
    // (negative: unlimited).
    Size ContentSize(VisualElement& e, float availableWidth);
    Size MeasureContent(VisualElement& e, float availableWidth);
    Size TextSize(const VisualElement& e, float innerWidth);
    // Sets the element's layout rectangle, then lays out its children.
    void Place(VisualElement& e, const Rect& rect);
    void PlaceChildren(VisualElement& e);
    void SetWorld(VisualElement& e, const Rect& parentWorld, const Rect& clip,
                  const Vector2& scroll);

    const Font* font_;
    std::map<std::pair<const VisualElement*, float>, Size> sizes_;
};

}  // namespace engine
