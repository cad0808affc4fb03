/*
 * Computes rectangles in two walks from the root down. Place writes each element's box relative to
 * its parent, and SetWorld then turns those boxes into panel coordinates with scrolling,
 * translation and clipping added. While placing, PlaceChildren asks ContentSize for auto sizes;
 * that measuring looks through the subtree below but writes no rectangles. Run makes a new pass
 * object each time, so remembered sizes never outlive the styles they came from. Styles must be
 * resolved before Run, since both walks only read them.
 */
#include "LayoutPass.h"

#include <algorithm>
#include <stdexcept>

#include "engine/ui/Controls.h"
#include "engine/ui/Text.h"

namespace engine {

namespace {

bool Displayed(const VisualElement& e) { return e.resolvedStyle().display != DisplayStyle::None; }

// Measuring counts these children alone; absolute ones add nothing to the parent's content size.
bool InFlow(const VisualElement& e) {
    return Displayed(e) && e.resolvedStyle().position == Position::Relative;
}

float Horizontal(const ResolvedStyle& s, float base) {
    return s.paddingLeft.Resolve(base) + s.paddingRight.Resolve(base);
}

float Vertical(const ResolvedStyle& s, float base) {
    return s.paddingTop.Resolve(base) + s.paddingBottom.Resolve(base);
}

// An auto minimum becomes 0, so taking the maximum with it leaves a positive size unchanged.
float MinOf(const Length& min, float base) { return min.IsAuto() ? 0.0f : min.Resolve(base); }

Align AlignOf(const VisualElement& child, const VisualElement& parent) {
    Align a = child.resolvedStyle().alignSelf;
    return a == Align::Auto ? parent.resolvedStyle().alignItems : a;
}

}  // namespace

void LayoutPass::Run(VisualElement& root, const Rect& rect, const Font* font) {
    LayoutPass pass(font);
    pass.Place(root, rect);
    // The zero parent rectangle makes the root's own rectangle count as panel coordinates. The
    // clip reaches from -1e30 to 1e30 both ways, so nothing is cut until an element hides its
    // overflow.
    pass.SetWorld(root, {0, 0, 0, 0}, Rect{-1e30f, -1e30f, 2e30f, 2e30f}, Vector2(0.0f));
}

LayoutPass::Size LayoutPass::TextSize(const VisualElement& e, float innerWidth) {
    const std::string* text = e.measuredText();
    if (!text) return {};
    if (!font_) throw std::logic_error("text layout without a font");
    const ResolvedStyle& s = e.resolvedStyle();
    // A negative width means unlimited, so the text is then laid out without wrapping whatever its
    // white-space says.
    bool wrap = s.whiteSpace == WhiteSpace::Normal && innerWidth >= 0.0f;
    TextLayout t = font_->Layout(*text, s.fontSize, wrap ? innerWidth : -1.0f);
    return {t.width, t.height};
}

// The width is part of the key because wrapped text has a different height at each width.
// Unlimited requests share the key -1.
LayoutPass::Size LayoutPass::ContentSize(VisualElement& e, float availableWidth) {
    // Remembered for the pass: sizes are asked for again at every level above, which would
    // otherwise cost time exponential in the depth.
    auto key = std::make_pair(&e, availableWidth);
    if (auto it = sizes_.find(key); it != sizes_.end()) return it->second;
    Size size = MeasureContent(e, availableWidth);
    sizes_.emplace(key, size);
    return size;
}

// Works in two rounds: first every child's width, adjusted for a row by grow and shrink, then the
// heights at those final widths. The element's own min sizes are not applied here; the loops below
// apply those of the children.
LayoutPass::Size LayoutPass::MeasureContent(VisualElement& e, float availableWidth) {
    const ResolvedStyle& s = e.resolvedStyle();
    // The negative "unlimited" mark must not become the base of a percentage, so percentages are
    // then taken of 0.
    float base = std::max(availableWidth, 0.0f);
    float padH = Horizontal(s, base), padV = Vertical(s, base);
    // -1 marks a width that is not fixed. A percent width counts only when the available width is
    // known; otherwise it would resolve to 0 and hide what the content needs.
    float width = !s.width.IsAuto() && (s.width.unit == LengthUnit::Pixel || availableWidth >= 0)
                      ? s.width.Resolve(base)
                      : -1.0f;
    // With a width of 200 and padding of 10 on each side, inner is 180. With an auto width and 300
    // available it is 280.
    float inner =
        width >= 0.0f ? width - padH : (availableWidth >= 0 ? availableWidth - padH : -1.0f);
    // The element's own text is the starting size, and the children are added to it.
    Size content = TextSize(e, inner);
    bool row = s.flexDirection == FlexDirection::Row;
    float innerBase = std::max(inner, 0.0f);
    struct Child {
        VisualElement* e;
        float width, before, after, mt, mb;
    };
    std::vector<Child> flow;
    float used = 0.0f, grow = 0.0f, shrink = 0.0f;
    for (const auto& child : e.children_) {
        if (!InFlow(*child)) continue;
        const ResolvedStyle& c = child->resolvedStyle();
        Child it{child.get(),
                 0,
                 c.marginLeft.Resolve(innerBase),
                 c.marginRight.Resolve(innerBase),
                 c.marginTop.Resolve(innerBase),
                 c.marginBottom.Resolve(innerBase)};
        // A row child is asked for its unwrapped width, since how much it gets is settled only by
        // growing and shrinking. A column child may use the inner width less its margins.
        float available = row ? -1.0f : (inner >= 0 ? inner - it.before - it.after : -1.0f);
        if (!c.width.IsAuto() && (c.width.unit == LengthUnit::Pixel || inner >= 0))
            it.width = c.width.Resolve(innerBase);
        else
            it.width = ContentSize(*child, available).width;
        it.width = std::max(it.width, MinOf(c.minWidth, innerBase));
        used += it.width + it.before + it.after;
        grow += c.flexGrow;
        // Shrinking is weighted by width, so wide children give up more than narrow ones with the
        // same factor.
        shrink += c.flexShrink * it.width;
        flow.push_back(it);
    }
    // Along a row of known width the children grow and shrink as the placing will make them, so
    // that wrapped text gives the row its real height.
    if (row && inner >= 0.0f) {
        float free = inner - used;
        for (auto& it : flow) {
            const ResolvedStyle& c = it.e->resolvedStyle();
            // With 60 free and factors 1 and 2, the children gain 20 and 40.
            if (free > 0.0f && grow > 0.0f)
                it.width += free * c.flexGrow / grow;
            else if (free < 0.0f && shrink > 0.0f)
                it.width = std::max(MinOf(c.minWidth, innerBase),
                                    it.width + free * c.flexShrink * it.width / shrink);
        }
    }
    for (const auto& it : flow) {
        const ResolvedStyle& c = it.e->resolvedStyle();
        // Only a pixel height is taken as given. A percentage would need the parent's height,
        // which is still being worked out, so such a child is measured by its content.
        float height =
            c.height.unit == LengthUnit::Pixel
                ? c.height.value
                : ContentSize(*it.e,
                              row ? it.width : (inner >= 0 ? inner - it.before - it.after : -1.0f))
                      .height;
        height = std::max(height, MinOf(c.minHeight, 0.0f));
        // Along a row widths add up and the tallest child sets the height; in a column the roles
        // are swapped.
        if (row) {
            content.width += it.width + it.before + it.after;
            content.height = std::max(content.height, height + it.mt + it.mb);
        } else {
            content.width = std::max(content.width, it.width + it.before + it.after);
            content.height += height + it.mt + it.mb;
        }
    }
    Size out{content.width + padH, content.height + padV};
    // A fixed size replaces the measured one and already includes the padding, so none is added.
    if (width >= 0.0f) out.width = width;
    if (s.height.unit == LengthUnit::Pixel) out.height = s.height.value;
    return out;
}

void LayoutPass::Place(VisualElement& e, const Rect& rect) {
    // The rectangle has to be stored first, because PlaceChildren reads its box from it.
    e.layout_ = rect;
    PlaceChildren(e);
}

// Collects the flow children with their wished sizes, shares out free or missing room, then gives
// each its final rectangle and recurses. Absolute children follow, and a scroll offset is clamped
// last. Rectangles are relative to this element's outer corner, so padding is part of a flow
// child's position.
void LayoutPass::PlaceChildren(VisualElement& e) {
    const ResolvedStyle& s = e.resolvedStyle();
    const Rect& box = e.layout_;
    float pl = s.paddingLeft.Resolve(box.width), pr = s.paddingRight.Resolve(box.width);
    float pt = s.paddingTop.Resolve(box.height), pb = s.paddingBottom.Resolve(box.height);
    float innerW = std::max(0.0f, box.width - pl - pr);
    float innerH = std::max(0.0f, box.height - pt - pb);
    bool row = s.flexDirection == FlexDirection::Row;
    bool scrolls = dynamic_cast<ScrollView*>(&e) != nullptr;

    // Main is the size along the flex direction and cross the one at right angles, so one set of
    // steps serves rows and columns. Margins are kept apart from both sizes.
    struct Item {
        VisualElement* e;
        float main, cross;  // border-box sizes
        float mainBefore, mainAfter, crossBefore, crossAfter;
        bool crossAuto;
    };
    std::vector<Item> items;
    float used = 0.0f, grow = 0.0f, shrink = 0.0f;
    for (const auto& childPtr : e.children_) {
        VisualElement& child = *childPtr;
        if (!Displayed(child)) {
            // A hidden child gets an empty rectangle and its subtree is not visited.
            child.layout_ = {};
            continue;
        }
        const ResolvedStyle& c = child.resolvedStyle();
        if (c.position == Position::Absolute) continue;
        Item it{&child, 0, 0, 0, 0, 0, 0, false};
        float ml = c.marginLeft.Resolve(innerW), mr = c.marginRight.Resolve(innerW);
        // Percent margins are taken of the inner width on all four sides, vertical ones too, just
        // as in MeasureContent.
        float mt = c.marginTop.Resolve(innerW), mb = c.marginBottom.Resolve(innerW);
        it.mainBefore = row ? ml : mt;
        it.mainAfter = row ? mr : mb;
        it.crossBefore = row ? mt : ml;
        it.crossAfter = row ? mb : mr;
        float crossSpace = (row ? innerH : innerW) - it.crossBefore - it.crossAfter;
        const Length& crossLen = row ? c.height : c.width;
        const Length& mainLen = row ? c.width : c.height;
        float mainSpace = row ? innerW : innerH;
        Align align = AlignOf(child, e);
        // The cross size first: a column child's height depends on its width (wrapping).
        if (!crossLen.IsAuto()) {
            it.cross = crossLen.Resolve(row ? innerH : innerW);
        } else if (align == Align::Stretch) {
            // In an inner width of 200 with margins of 10 on both sides, a stretched column child
            // becomes 180 wide.
            it.cross = std::max(0.0f, crossSpace);
        } else {
            // A row child's height stays 0 for now, because it depends on a width that growing or
            // shrinking may still change. A column child's width is known at once: its content
            // width, capped at the room.
            it.crossAuto = true;
            it.cross =
                row ? 0.0f
                    : std::min(ContentSize(child, crossSpace).width, std::max(0.0f, crossSpace));
        }
        if (!mainLen.IsAuto()) {
            it.main = mainLen.Resolve(mainSpace);
        } else {
            // A column child is measured at the width just chosen, so its wrapped lines give the
            // right height.
            Size cs = ContentSize(child, row ? -1.0f : it.cross);
            it.main = row ? cs.width : cs.height;
        }
        it.main = std::max(it.main, MinOf(row ? c.minWidth : c.minHeight, mainSpace));
        used += it.main + it.mainBefore + it.mainAfter;
        grow += c.flexGrow;
        shrink += c.flexShrink * it.main;
        items.push_back(it);
    }
    float mainSpace = row ? innerW : innerH;
    float free = mainSpace - used;
    // With free at least 0 the shrink branch cannot run, while content shorter than the view can
    // still grow to fill it.
    if (scrolls && !row) free = std::max(free, 0.0f);  // a scroll view's content never shrinks
    if (free > 0.0f && grow > 0.0f) {
        for (auto& it : items) it.main += free * it.e->resolvedStyle().flexGrow / grow;
    } else if (free < 0.0f && shrink > 0.0f) {
        for (auto& it : items) {
            const ResolvedStyle& c = it.e->resolvedStyle();
            // With 20 missing and sizes 80 and 40 at factor 1, shrink is 120, so they lose about
            // 13.3 and 6.7. A child stopped by its minimum keeps that size, and the others do not
            // give more to make up for it.
            float take = -free * c.flexShrink * it.main / shrink;
            float min = MinOf(row ? c.minWidth : c.minHeight, mainSpace);
            it.main = std::max(min, it.main - take);
        }
    }
    float cursor = row ? pl : pt;
    for (auto& it : items) {
        VisualElement& child = *it.e;
        const ResolvedStyle& c = child.resolvedStyle();
        float crossSpace = (row ? innerH : innerW) - it.crossBefore - it.crossAfter;
        // The main size is final now, so a row child's auto height can be measured at its real
        // width.
        if (it.crossAuto && row) {
            it.cross = ContentSize(child, it.main).height;
            it.cross = std::max(it.cross, MinOf(c.minHeight, innerH));
        }
        // Start and stretch stay at the leading margin. With a margin of 10, room of 100 and a
        // size of 40, centre gives an offset of 40 and end gives 70.
        Align align = AlignOf(child, e);
        float crossOffset = it.crossBefore;
        if (align == Align::Center)
            crossOffset = it.crossBefore + (crossSpace - it.cross) / 2.0f;
        else if (align == Align::FlexEnd)
            crossOffset = it.crossBefore + crossSpace - it.cross;
        cursor += it.mainBefore;
        Rect r;
        if (row)
            r = {cursor, pt + crossOffset, it.main, it.cross};
        else
            r = {pl + crossOffset, cursor, it.cross, it.main};
        // The cursor moves on from the unshifted place, before the offsets below are added.
        cursor += it.main + it.mainAfter;
        // Relative offsets shift the element without moving the others.
        if (c.left)
            r.x += c.left->Resolve(box.width);
        else if (c.right)
            r.x -= c.right->Resolve(box.width);
        // Top wins over bottom, as left wins over right above. Bottom and right count inwards, so
        // a bottom of 10 moves the element up by 10.
        if (c.top)
            r.y += c.top->Resolve(box.height);
        else if (c.bottom)
            r.y -= c.bottom->Resolve(box.height);
        Place(child, r);
    }
    // Absolute children, inside the whole box.
    for (const auto& childPtr : e.children_) {
        VisualElement& child = *childPtr;
        const ResolvedStyle& c = child.resolvedStyle();
        if (!Displayed(child) || c.position != Position::Absolute) continue;
        float ml = c.marginLeft.Resolve(box.width), mr = c.marginRight.Resolve(box.width);
        float mt = c.marginTop.Resolve(box.width), mb = c.marginBottom.Resolve(box.width);
        float l = c.left ? c.left->Resolve(box.width) : 0.0f;
        float t = c.top ? c.top->Resolve(box.height) : 0.0f;
        // A given size wins, then the stretch between two opposite insets, then the content. In a
        // box 300 wide, left 10 and right 20 without margins give a width of 270.
        float w, h;
        if (!c.width.IsAuto())
            w = c.width.Resolve(box.width);
        else if (c.left && c.right)
            w = std::max(0.0f, box.width - l - c.right->Resolve(box.width) - ml - mr);
        else
            w = ContentSize(child, -1.0f).width;
        w = std::max(w, MinOf(c.minWidth, box.width));
        if (!c.height.IsAuto())
            h = c.height.Resolve(box.height);
        else if (c.top && c.bottom)
            h = std::max(0.0f, box.height - t - c.bottom->Resolve(box.height) - mt - mb);
        else
            h = ContentSize(child, w).height;
        // The height comes after the width since measuring the content needs the final width.
        h = std::max(h, MinOf(c.minHeight, box.height));
        // Right counts only when left is unset: in a box 300 wide, a right of 20 and a width of 50
        // give x = 230. With neither set, the child sits at the box's left edge plus its margin.
        float x = c.left || !c.right ? l + ml : box.width - c.right->Resolve(box.width) - mr - w;
        float y = c.top || !c.bottom ? t + mt : box.height - c.bottom->Resolve(box.height) - mb - h;
        Place(child, {x, y, w, h});
    }
    // Must follow the placing of the children, because it needs the content's new height. With
    // content of 500 in a room of 200 the limit is 300, so an offset of 350 becomes 300; content
    // that fits goes back to 0.
    if (auto* view = dynamic_cast<ScrollView*>(&e)) {
        float contentHeight = view->contentContainer()->layout_.height;
        float maxOffset = std::max(0.0f, contentHeight - innerH);
        view->scrollOffset.y = std::clamp(view->scrollOffset.y, 0.0f, maxOffset);
        view->scrollOffset.x = 0.0f;
    }
}

void LayoutPass::SetWorld(VisualElement& e, const Rect& parentWorld, const Rect& clip,
                          const Vector2& scroll) {
    const ResolvedStyle& s = e.resolvedStyle();
    Rect w{parentWorld.x + e.layout_.x - scroll.x, parentWorld.y + e.layout_.y - scroll.y,
           e.layout_.width, e.layout_.height};
    // Percent translations refer to the element's own size. Descendants move along, since they
    // start from this shifted rectangle, while the layout of siblings is untouched.
    w.x += s.translate.x.Resolve(w.width);
    w.y += s.translate.y.Resolve(w.height);
    e.worldBound_ = w;
    // The stored clip comes from the ancestors alone; the element's own hidden overflow narrows
    // only what its children get.
    e.clip_ = clip;
    Rect childClip = clip;
    if (s.overflow == Overflow::Hidden) {
        float x0 = std::max(clip.x, w.x), y0 = std::max(clip.y, w.y);
        float x1 = std::min(clip.xMax(), w.xMax()), y1 = std::min(clip.yMax(), w.yMax());
        // Keeps the part both rectangles share: a clip from 0 to 100 and an element from 80 to 150
        // leave 80 to 100. Without overlap the size becomes 0 instead of negative.
        childClip = {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
    }
    auto* view = dynamic_cast<ScrollView*>(&e);
    for (const auto& child : e.children_) {
        if (!Displayed(*child)) continue;
        Vector2 childScroll(0.0f);
        // Only the content container is moved by the scroll offset; any other child of the view
        // stays in place.
        if (view && child.get() == view->contentContainer()) childScroll = view->scrollOffset;
        SetWorld(*child, w, childClip, childScroll);
    }
}

}  // namespace engine
