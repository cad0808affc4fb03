#pragma once
// Style sheets: rules that set style properties on elements by style class, name or type.
//
//   .title, #LayerName { font-size: 18px; color: #ffffff; }
//   Button.round { border-radius: 5px; }
//
// A selector is one compound of a type, a name (#name) and classes (.class), all of which must
// match; selectors are separated by commas. More specific rules win (names over classes over
// types), equal ones by their order. Property values are written as in inline styles (below).
//
// Sheets and inline styles are data from files: Parse throws std::invalid_argument with the line
// and what is wrong for anything it does not understand, and caps the sheet's size.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ui/Style.h"

namespace engine {

class VisualElement;

class StyleSheet {
  public:
    static constexpr std::size_t kMaxBytes = 256 * 1024;
    static constexpr std::size_t kMaxRules = 4096;

    struct Selector {
        std::string type;  // empty: any
        std::string name;  // empty: any
        std::vector<std::string> classes;
        int specificity() const;
        bool Matches(const VisualElement& element) const;
    };
    struct Rule {
        std::vector<Selector> selectors;
        Style style;
        int order = 0;
    };

    static std::shared_ptr<const StyleSheet> Parse(std::string_view text);
    const std::vector<Rule>& rules() const { return rules_; }

  private:
    std::vector<Rule> rules_;
};

// Sets one property, by its style-sheet name and value text, on a style record. Throws
// std::invalid_argument for a property or value it does not know. Properties:
//   display (flex|none), visibility (visible|hidden), position (relative|absolute),
//   left top right bottom width height min-width min-height (px, %, auto; a bare number is px),
//   margin padding (one to four lengths) and their -left -right -top -bottom,
//   flex-direction (column|row), flex-grow, flex-shrink, align-self and align-items
//   (auto|flex-start|center|flex-end|stretch), white-space (normal|nowrap),
//   overflow (visible|hidden), color background-color (#rgb #rrggbb #rrggbbaa rgb() rgba() or a
//   colour name), background-image (none or resource("path"), a texture registered with
//   Resources), font-size, font-style (normal|bold|italic|bold-and-italic),
//   border-radius and its four corners, translate (two lengths), rotate (deg), opacity.
void SetStyleProperty(Style& style, std::string_view property, std::string_view value);
// An inline style attribute: "property: value; ...".
void ParseInlineStyle(Style& style, std::string_view text);

// The style pass: resolves the style of `root` and everything below it from the sheets of its
// ancestors and its own, the inline styles and inheritance.
void ResolveStyles(VisualElement& root);

}  // namespace engine
