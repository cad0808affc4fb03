/*
 * Turns the sparse style that a rule or an inline attribute holds into the full set of values an
 * element uses. A ResolvedStyle starts from InheritedFrom, then each matching Style is laid over
 * it with ApplyTo, which writes just the properties that are set. For a property that several
 * styles set, the last call wins.
 */
#include "engine/ui/Style.h"

namespace engine {

// Percent is taken of base: 50 % with base 200 gives 100. Auto leaves the switch, and the caller's
// autoValue comes back.
float Length::Resolve(float base, float autoValue) const {
    switch (unit) {
        case LengthUnit::Pixel:
            return value;
        case LengthUnit::Percent:
            return base * value / 100.0f;
        case LengthUnit::Auto:
            break;
    }
    return autoValue;
}

namespace {

template <typename T>
void Take(const StyleValue<T>& from, T& to) {
    if (from.isSet()) to = from.value();
}

template <typename T>
void Take(const std::optional<T>& from, T& to) {
    if (from) to = *from;
}

// Chosen when the target is optional too. An unset source leaves the target as it is instead of
// emptying it.
template <typename T>
void Take(const std::optional<T>& from, std::optional<T>& to) {
    if (from) to = from;
}

}  // namespace

void Style::ApplyTo(ResolvedStyle& t) const {
    Take(display, t.display);
    Take(visibility, t.visibility);
    Take(position, t.position);
    Take(left, t.left);
    Take(top, t.top);
    Take(right, t.right);
    Take(bottom, t.bottom);
    Take(width, t.width);
    Take(height, t.height);
    Take(minWidth, t.minWidth);
    Take(minHeight, t.minHeight);
    Take(marginLeft, t.marginLeft);
    Take(marginRight, t.marginRight);
    Take(marginTop, t.marginTop);
    Take(marginBottom, t.marginBottom);
    Take(paddingLeft, t.paddingLeft);
    Take(paddingRight, t.paddingRight);
    Take(paddingTop, t.paddingTop);
    Take(paddingBottom, t.paddingBottom);
    Take(flexDirection, t.flexDirection);
    Take(flexGrow, t.flexGrow);
    Take(flexShrink, t.flexShrink);
    Take(alignSelf, t.alignSelf);
    Take(alignItems, t.alignItems);
    Take(whiteSpace, t.whiteSpace);
    Take(overflow, t.overflow);
    Take(color, t.color);
    Take(backgroundColor, t.backgroundColor);
    Take(backgroundImage, t.backgroundImage);
    Take(fontSize, t.fontSize);
    Take(fontStyle, t.fontStyle);
    Take(borderTopLeftRadius, t.borderTopLeftRadius);
    Take(borderTopRightRadius, t.borderTopRightRadius);
    Take(borderBottomLeftRadius, t.borderBottomLeftRadius);
    Take(borderBottomRightRadius, t.borderBottomRightRadius);
    Take(translate, t.translate);
    Take(rotate, t.rotate);
    Take(opacity, t.opacity);
}

// Starts from the defaults and copies just these five values; size, margins, background and the
// rest do not pass from parent to child.
ResolvedStyle ResolvedStyle::InheritedFrom(const ResolvedStyle& parent) {
    ResolvedStyle s;
    s.color = parent.color;
    s.fontSize = parent.fontSize;
    s.fontStyle = parent.fontStyle;
    s.whiteSpace = parent.whiteSpace;
    s.visibility = parent.visibility;
    return s;
}

}  // namespace engine
