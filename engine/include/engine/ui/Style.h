#pragma once
// Styles of UI elements: lengths, the inline style an element carries, and the resolved style that
// the style pass computes from the toolkit's defaults, the class rules of the style sheets and the
// inline style, in that order (an inline value that is set always wins).
//
// Display and visibility differ: an element with display none takes no room and nothing under it
// is laid out, drawn or picked; a hidden element keeps its room and is neither drawn nor picked.
#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <string>

namespace engine {

class Texture2D;

enum class DisplayStyle { Flex, None };
enum class Visibility { Visible, Hidden };
enum class Position { Relative, Absolute };
enum class PickingMode { Position, Ignore };
enum class FontStyle { Normal, Bold, Italic, BoldAndItalic };
enum class FlexDirection { Column, Row };
enum class Align { Auto, FlexStart, Center, FlexEnd, Stretch };
enum class WhiteSpace { Normal, NoWrap };
enum class Overflow { Visible, Hidden };
enum class LengthUnit { Pixel, Percent, Auto };

struct Length {
    float value = 0.0f;
    LengthUnit unit = LengthUnit::Pixel;
    static Length Pixels(float value) { return {value, LengthUnit::Pixel}; }
    static Length Percent(float value) { return {value, LengthUnit::Percent}; }
    static Length Auto() { return {0.0f, LengthUnit::Auto}; }
    bool IsAuto() const { return unit == LengthUnit::Auto; }
    // Pixels, with percentages of `base`; auto gives `autoValue`.
    float Resolve(float base, float autoValue = 0.0f) const;
    bool operator==(const Length&) const = default;
};

struct Translate {
    Length x;
    Length y;
    bool operator==(const Translate&) const = default;
};

// One inline style property: reads as its value (the toolkit's default until set) and remembers
// whether code or a template set it, so that only set values override the style sheets.
template <typename T>
class StyleValue {
  public:
    StyleValue() = default;
    StyleValue(T value) : value_(std::move(value)), set_(true) {}  // NOLINT: reads like a T
    StyleValue& operator=(T value) {
        value_ = std::move(value);
        set_ = true;
        return *this;
    }
    operator const T&() const { return value_; }  // NOLINT
    const T& value() const { return value_; }
    bool isSet() const { return set_; }
    // The style sheets decide again; the value read stays until the next assignment.
    void Unset() { set_ = false; }
    // An unset value that reads as `value`, for properties whose default is not T{}.
    static StyleValue Default(T value) {
        StyleValue v;
        v.value_ = std::move(value);
        return v;
    }
    bool operator==(const T& other) const { return value_ == other; }
    bool operator==(const StyleValue& other) const = default;

  private:
    T value_{};
    bool set_ = false;
};

struct ResolvedStyle;

// The properties the toolkit knows, as one record. As an element's inline style every property is
// unset until given a value; as a class rule of a style sheet the same record holds what the rule
// sets. Text colour, font size, font style, white space and visibility are inherited by the
// elements below when unset.
struct Style {
    StyleValue<DisplayStyle> display;
    StyleValue<Visibility> visibility;
    StyleValue<Position> position;
    std::optional<Length> left, top, right, bottom;
    StyleValue<Length> width = StyleValue<Length>::Default(Length::Auto()),
                       height = StyleValue<Length>::Default(Length::Auto());
    StyleValue<Length> minWidth = StyleValue<Length>::Default(Length::Auto()),
                       minHeight = StyleValue<Length>::Default(Length::Auto());
    StyleValue<Length> marginLeft, marginRight, marginTop, marginBottom;
    StyleValue<Length> paddingLeft, paddingRight, paddingTop, paddingBottom;
    StyleValue<FlexDirection> flexDirection;
    StyleValue<float> flexGrow;
    StyleValue<float> flexShrink = StyleValue<float>::Default(1.0f);
    StyleValue<Align> alignSelf;
    StyleValue<Align> alignItems = StyleValue<Align>::Default(Align::Stretch);
    StyleValue<WhiteSpace> whiteSpace;
    StyleValue<Overflow> overflow;
    std::optional<glm::vec4> color;  // text colour, r g b a in 0..1
    std::optional<glm::vec4> backgroundColor;
    StyleValue<std::shared_ptr<Texture2D>> backgroundImage;
    std::optional<float> fontSize;
    std::optional<FontStyle> fontStyle;  // font style and weight
    StyleValue<float> borderTopLeftRadius, borderTopRightRadius;
    StyleValue<float> borderBottomLeftRadius, borderBottomRightRadius;
    StyleValue<Translate> translate;
    StyleValue<float> rotate;  // degrees, clockwise, about the element's centre
    StyleValue<float> opacity = StyleValue<float>::Default(1.0f);

    // Copies into `target` every property this record sets.
    void ApplyTo(ResolvedStyle& target) const;
};

// What the style pass computed for an element: every property has a value.
struct ResolvedStyle {
    DisplayStyle display = DisplayStyle::Flex;
    Visibility visibility = Visibility::Visible;
    Position position = Position::Relative;
    std::optional<Length> left, top, right, bottom;
    Length width = Length::Auto(), height = Length::Auto();
    Length minWidth = Length::Auto(), minHeight = Length::Auto();
    Length marginLeft, marginRight, marginTop, marginBottom;
    Length paddingLeft, paddingRight, paddingTop, paddingBottom;
    FlexDirection flexDirection = FlexDirection::Column;
    float flexGrow = 0.0f;
    float flexShrink = 1.0f;
    Align alignSelf = Align::Auto;
    Align alignItems = Align::Stretch;
    WhiteSpace whiteSpace = WhiteSpace::NoWrap;
    Overflow overflow = Overflow::Visible;
    glm::vec4 color{0.0f, 0.0f, 0.0f, 1.0f};
    std::optional<glm::vec4> backgroundColor;
    std::shared_ptr<Texture2D> backgroundImage;
    float fontSize = 12.0f;
    FontStyle fontStyle = FontStyle::Normal;
    float borderTopLeftRadius = 0.0f, borderTopRightRadius = 0.0f;
    float borderBottomLeftRadius = 0.0f, borderBottomRightRadius = 0.0f;
    Translate translate;
    float rotate = 0.0f;
    float opacity = 1.0f;

    // The inherited properties of a parent's resolved style, the rest at their defaults.
    static ResolvedStyle InheritedFrom(const ResolvedStyle& parent);
};

}  // namespace engine
