// The style-sheet reader. The sheets are a small subset of CSS (one compound selector per entry,
// no combinators, a fixed set of properties), so this reads them by hand: the CSS libraries Debian
// carries are whole styling engines with their own element model.
#include "engine/ui/StyleSheet.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "engine/Rendering.h"
#include "engine/Resources.h"
#include "engine/ui/VisualElement.h"

namespace engine {

namespace {

// The result is a view into the caller's text, so that text must outlive it. The casts to unsigned
// char are needed because isspace is undefined for negative char values, which UTF-8 bytes can
// have.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Runs of blanks yield no empty parts: " 4px  8px " gives two views into s, and blank text gives
// none.
std::vector<std::string_view> SplitBlanks(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        std::size_t start = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// Being noreturn, it can end a function that returns a value without a dummy return after it.
[[noreturn]] void Bad(std::string_view property, std::string_view value, std::string_view why) {
    throw std::invalid_argument("style property " + std::string(property) + ": \"" +
                                std::string(value) + "\" " + std::string(why));
}

// A finite number filling the whole text.
bool ParseNumber(std::string_view text, float& out) {
    if (text.empty() || text.size() > 32) return false;
    // strtof needs a terminated string, which a view does not promise. The length cap above keeps
    // this copy small.
    std::string copy(text);
    char* end = nullptr;
    float v = std::strtof(copy.c_str(), &end);
    // The end check refuses trailing text such as "12abc", and isfinite refuses inf, nan and
    // numbers that overflow a float. out is written only on success.
    if (end != copy.c_str() + copy.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

float Number(std::string_view property, std::string_view value) {
    float v = 0.0f;
    if (!ParseNumber(Trim(value), v)) Bad(property, value, "is not a number");
    return v;
}

float NonNegative(std::string_view property, std::string_view value) {
    float v = Number(property, value);
    if (v < 0.0f) Bad(property, value, "is negative");
    return v;
}

// The size test comes first because the subtraction would wrap around for a suffix longer than s.
bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Tries auto, then %, then px, then a bare number, which counts as pixels: "12" and "12px" both
// give 12 pixels. No blank may stand before the unit, as ParseNumber refuses the leftover "12 " of
// "12 px". The sign is not checked here.
Length ParseLength(std::string_view property, std::string_view value) {
    std::string_view v = Trim(value);
    if (v == "auto") return Length::Auto();
    float n = 0.0f;
    if (EndsWith(v, "%") && ParseNumber(v.substr(0, v.size() - 1), n)) return Length::Percent(n);
    if (EndsWith(v, "px") && ParseNumber(v.substr(0, v.size() - 2), n)) return Length::Pixels(n);
    if (ParseNumber(v, n)) return Length::Pixels(n);
    Bad(property, value, "is not a length (px, % or auto)");
}

// Goes through ParseLength so that "8" and "8px" both work, then turns down % and auto, which have
// no fixed pixel value.
float ParsePixels(std::string_view property, std::string_view value) {
    Length l = ParseLength(property, value);
    if (l.unit != LengthUnit::Pixel) Bad(property, value, "must be in pixels");
    return l.value;
}

// The match is exact and case-sensitive. The error text is built from the same list, so a keyword
// added to a call shows up in its message by itself.
template <typename E>
E ParseKeyword(std::string_view property, std::string_view value,
               std::initializer_list<std::pair<const char*, E>> words) {
    std::string_view v = Trim(value);
    for (const auto& [word, e] : words)
        if (v == word) return e;
    std::string known;
    for (const auto& w : words) known += (known.empty() ? "" : ", ") + std::string(w.first);
    Bad(property, value, "is not one of " + known);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts a name from the table, # with hex digits, or rgb() and rgba(). Components come out in
// 0..1, and alpha is 1 unless the text gives one.
glm::vec4 ParseColor(std::string_view property, std::string_view value) {
    std::string_view v = Trim(value);
    // std::less<> lets find take the string_view without building a std::string.
    static const std::map<std::string, glm::vec4, std::less<>> names = {
        {"white", {1, 1, 1, 1}},         {"black", {0, 0, 0, 1}},
        {"red", {1, 0, 0, 1}},           {"green", {0, 1, 0, 1}},
        {"blue", {0, 0, 1, 1}},          {"yellow", {1, 1, 0, 1}},
        {"cyan", {0, 1, 1, 1}},          {"magenta", {1, 0, 1, 1}},
        {"gray", {0.5f, 0.5f, 0.5f, 1}}, {"grey", {0.5f, 0.5f, 0.5f, 1}},
        {"transparent", {0, 0, 0, 0}},
    };
    if (auto it = names.find(v); it != names.end()) return it->second;
    if (!v.empty() && v.front() == '#') {
        std::string_view hex = v.substr(1);
        std::vector<int> digits;
        for (char c : hex) {
            int d = HexDigit(c);
            if (d < 0) Bad(property, value, "is not a hex colour");
            digits.push_back(d);
        }
        glm::vec4 c(0, 0, 0, 1);
        if (digits.size() == 3 || digits.size() == 4) {
            // A single digit d stands for the pair dd, and d * 17 equals d * 16 + d. So #f80 gives
            // 255, 136 and 0, or 1, 0.533 and 0.
            for (std::size_t i = 0; i < digits.size(); ++i)
                c[static_cast<int>(i)] = static_cast<float>(digits[i] * 17) / 255.0f;
        } else if (digits.size() == 6 || digits.size() == 8) {
            // Two digits make a component: in #ff8000 the pair 80 is 8 * 16 + 0 = 128, or about
            // 0.502. Eight digits reach i = 3, the alpha.
            for (std::size_t i = 0; i < digits.size() / 2; ++i)
                c[static_cast<int>(i)] =
                    static_cast<float>(digits[2 * i] * 16 + digits[2 * i + 1]) / 255.0f;
        } else {
            Bad(property, value, "needs 3, 4, 6 or 8 hex digits");
        }
        return c;
    }
    bool alpha = v.substr(0, 5) == "rgba(";
    // back() is reached only once a prefix has matched, so v is not empty there.
    if ((alpha || v.substr(0, 4) == "rgb(") && v.back() == ')') {
        std::string_view inner = v.substr(alpha ? 5 : 4);
        inner.remove_suffix(1);
        std::vector<float> parts;
        while (true) {
            std::size_t comma = inner.find(',');
            // substr with npos takes the rest, so the last component needs no separate case. An
            // empty one, as in "rgb(1,,2)", is refused by Number.
            parts.push_back(Number(property, inner.substr(0, comma)));
            if (comma == std::string_view::npos) break;
            inner.remove_prefix(comma + 1);
        }
        // The count has to be right before the parts are indexed below.
        if (parts.size() != (alpha ? 4u : 3u))
            Bad(property, value, alpha ? "needs four components" : "needs three components");
        glm::vec4 c(0, 0, 0, 1);
        // Colour components are given in 0..255 and clamped, so 300 becomes 1. Alpha is given in
        // 0..1 and is not divided.
        for (int i = 0; i < 3; ++i)
            c[i] = std::clamp(parts[static_cast<std::size_t>(i)], 0.0f, 255.0f) / 255.0f;
        if (alpha) c.a = std::clamp(parts[3], 0.0f, 1.0f);
        return c;
    }
    Bad(property, value, "is not a colour");
}

// One to four lengths, as margin and padding take them: top, right, bottom, left.
std::array<Length, 4> ParseBox(std::string_view property, std::string_view value) {
    auto parts = SplitBlanks(value);
    if (parts.empty() || parts.size() > 4) Bad(property, value, "needs one to four lengths");
    std::vector<Length> l;
    for (auto p : parts) l.push_back(ParseLength(property, p));
    switch (l.size()) {
        case 1:
            return {l[0], l[0], l[0], l[0]};
        case 2:
            // "4px 8px" sets top and bottom to 4, right and left to 8.
            return {l[0], l[1], l[0], l[1]};
        case 3:
            // The missing left edge takes the value of the right one.
            return {l[0], l[1], l[2], l[1]};
        default:
            return {l[0], l[1], l[2], l[3]};
    }
}

// The texture is requested here, while the sheet or attribute is parsed, and not when a style is
// applied. "none" gives a null pointer.
std::shared_ptr<Texture2D> ParseImage(std::string_view property, std::string_view value) {
    std::string_view v = Trim(value);
    if (v == "none") return nullptr;
    if (v.substr(0, 9) == "resource(" && v.back() == ')') {
        // Cuts the 9 characters of the prefix and the closing bracket: resource("a") has 13
        // characters, so 3 remain, the a in its quotes.
        std::string_view path = Trim(v.substr(9, v.size() - 10));
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (path.size() >= 2 && (path.front() == '"' || path.front() == '\'') &&
            path.back() == path.front())
            return Resources::Load<Texture2D>(std::string(path.substr(1, path.size() - 2)));
    }
    Bad(property, value, "is not none or resource(\"path\")");
}

const Align kAuto = Align::Auto;

Align ParseAlign(std::string_view property, std::string_view value) {
    return ParseKeyword<Align>(property, value,
                               {{"auto", kAuto},
                                {"flex-start", Align::FlexStart},
                                {"center", Align::Center},
                                {"flex-end", Align::FlexEnd},
                                {"stretch", Align::Stretch}});
}

}  // namespace

// Stores one declaration in s. Each branch parses its whole value before it assigns, so a throw
// leaves s as it was. Shorthands write four fields at once, which makes order matter: "margin:
// 4px; margin-left: 0" ends with a left margin of 0, the reverse order with 4. Names must come in
// lower case and already trimmed.
void SetStyleProperty(Style& s, std::string_view property, std::string_view value) {
    const std::string_view p = property;
    if (p == "display") {
        s.display = ParseKeyword<DisplayStyle>(
            p, value, {{"flex", DisplayStyle::Flex}, {"none", DisplayStyle::None}});
    } else if (p == "visibility") {
        s.visibility = ParseKeyword<Visibility>(
            p, value, {{"visible", Visibility::Visible}, {"hidden", Visibility::Hidden}});
    } else if (p == "position") {
        s.position = ParseKeyword<Position>(
            p, value, {{"relative", Position::Relative}, {"absolute", Position::Absolute}});
    } else if (p == "left" || p == "top" || p == "right" || p == "bottom") {
        Length l = ParseLength(p, value);
        // For these offsets auto is passed on as an empty optional, not as an Auto length.
        std::optional<Length> o;
        if (!l.IsAuto()) o = l;
        (p == "left" ? s.left : p == "top" ? s.top : p == "right" ? s.right : s.bottom) = o;
    } else if (p == "width") {
        s.width = ParseLength(p, value);
    } else if (p == "height") {
        s.height = ParseLength(p, value);
    } else if (p == "min-width") {
        s.minWidth = ParseLength(p, value);
    } else if (p == "min-height") {
        s.minHeight = ParseLength(p, value);
    } else if (p == "margin" || p == "padding") {
        auto b = ParseBox(p, value);
        // The box comes in the order top, right, bottom, left, and this flag picks which four
        // fields receive it.
        bool m = p == "margin";
        (m ? s.marginTop : s.paddingTop) = b[0];
        (m ? s.marginRight : s.paddingRight) = b[1];
        (m ? s.marginBottom : s.paddingBottom) = b[2];
        (m ? s.marginLeft : s.paddingLeft) = b[3];
    } else if (p == "margin-left") {
        s.marginLeft = ParseLength(p, value);
    } else if (p == "margin-right") {
        s.marginRight = ParseLength(p, value);
    } else if (p == "margin-top") {
        s.marginTop = ParseLength(p, value);
    } else if (p == "margin-bottom") {
        s.marginBottom = ParseLength(p, value);
    } else if (p == "padding-left") {
        s.paddingLeft = ParseLength(p, value);
    } else if (p == "padding-right") {
        s.paddingRight = ParseLength(p, value);
    } else if (p == "padding-top") {
        s.paddingTop = ParseLength(p, value);
    } else if (p == "padding-bottom") {
        s.paddingBottom = ParseLength(p, value);
    } else if (p == "flex-direction") {
        s.flexDirection = ParseKeyword<FlexDirection>(
            p, value, {{"column", FlexDirection::Column}, {"row", FlexDirection::Row}});
    } else if (p == "flex-grow") {
        s.flexGrow = NonNegative(p, value);
    } else if (p == "flex-shrink") {
        s.flexShrink = NonNegative(p, value);
    } else if (p == "align-self") {
        s.alignSelf = ParseAlign(p, value);
    } else if (p == "align-items") {
        s.alignItems = ParseAlign(p, value);
    } else if (p == "white-space") {
        s.whiteSpace = ParseKeyword<WhiteSpace>(
            p, value, {{"normal", WhiteSpace::Normal}, {"nowrap", WhiteSpace::NoWrap}});
    } else if (p == "overflow") {
        s.overflow = ParseKeyword<Overflow>(
            p, value, {{"visible", Overflow::Visible}, {"hidden", Overflow::Hidden}});
    } else if (p == "color") {
        s.color = ParseColor(p, value);
    } else if (p == "background-color") {
        s.backgroundColor = ParseColor(p, value);
    } else if (p == "background-image") {
        s.backgroundImage = ParseImage(p, value);
    } else if (p == "font-size") {
        float size = ParsePixels(p, value);
        // Zero is refused and 1000 is accepted.
        if (!(size > 0.0f && size <= 1000.0f)) Bad(p, value, "is outside 0..1000 pixels");
        s.fontSize = size;
    } else if (p == "font-style") {
        s.fontStyle = ParseKeyword<FontStyle>(p, value,
                                              {{"normal", FontStyle::Normal},
                                               {"bold", FontStyle::Bold},
                                               {"italic", FontStyle::Italic},
                                               {"bold-and-italic", FontStyle::BoldAndItalic}});
    } else if (p == "border-radius") {
        float r = ParsePixels(p, value);
        s.borderTopLeftRadius = s.borderTopRightRadius = r;
        s.borderBottomLeftRadius = s.borderBottomRightRadius = r;
    } else if (p == "border-top-left-radius") {
        s.borderTopLeftRadius = ParsePixels(p, value);
    } else if (p == "border-top-right-radius") {
        s.borderTopRightRadius = ParsePixels(p, value);
    } else if (p == "border-bottom-left-radius") {
        s.borderBottomLeftRadius = ParsePixels(p, value);
    } else if (p == "border-bottom-right-radius") {
        s.borderBottomRightRadius = ParsePixels(p, value);
    } else if (p == "translate") {
        auto parts = SplitBlanks(value);
        if (parts.empty() || parts.size() > 2) Bad(p, value, "needs one or two lengths");
        Translate t;
        t.x = ParseLength(p, parts[0]);
        // A single length moves along x alone.
        t.y = parts.size() > 1 ? ParseLength(p, parts[1]) : Length::Pixels(0);
        if (t.x.IsAuto() || t.y.IsAuto()) Bad(p, value, "cannot be auto");
        s.translate = t;
    } else if (p == "rotate") {
        std::string_view v = Trim(value);
        // The unit is optional: "45deg" and "45" both store 45. Number trims, so "45 deg" works as
        // well, unlike a blank before px.
        if (EndsWith(v, "deg")) v.remove_suffix(3);
        s.rotate = Number(p, v);
    } else if (p == "opacity") {
        // Out-of-range opacity is clamped, 1.5 to 1, while text that is no number still throws.
        s.opacity = std::clamp(Number(p, value), 0.0f, 1.0f);
    } else {
        throw std::invalid_argument("unknown style property \"" + std::string(property) + "\"");
    }
}

// Applies declarations in text order, so a later one overrides an earlier one for the same
// property. The style is changed in place: if the third declaration throws, the first two stay
// applied.
void ParseInlineStyle(Style& style, std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(';', start);
        std::string_view declaration = Trim(text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start));
        // Moved on before the blank check, since the continue would otherwise loop on the same
        // spot. Blank declarations are accepted, as in "color: red;;".
        start = end == std::string_view::npos ? text.size() : end + 1;
        if (declaration.empty()) continue;
        // Splits at the first colon, so the value may contain more of them.
        std::size_t colon = declaration.find(':');
        if (colon == std::string_view::npos)
            throw std::invalid_argument("style declaration without ':': \"" +
                                        std::string(declaration) + "\"");
        SetStyleProperty(style, Trim(declaration.substr(0, colon)),
                         Trim(declaration.substr(colon + 1)));
    }
}

// ---- selectors

int StyleSheet::Selector::specificity() const {
    // The weights are 10000 for a name, 100 per class and 1 for a type: Button.primary#ok scores
    // 10000 + 100 + 1 = 10101, and * scores 0.
    return (name.empty() ? 0 : 10000) + static_cast<int>(classes.size()) * 100 +
           (type.empty() ? 0 : 1);
}

// An empty part restricts nothing, so a selector parsed from * matches every element. All listed
// classes must be present on e.
bool StyleSheet::Selector::Matches(const VisualElement& e) const {
    if (!type.empty() && e.typeName() != type) return false;
    if (!name.empty() && e.name != name) return false;
    for (const auto& c : classes)
        if (!e.ClassListContains(c)) return false;
    return true;
}

namespace {

// Bytes from 0x80 up are accepted so that a UTF-8 name with multi-byte characters stays in one
// piece.
bool IdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Reads left to right with a cursor that ident shares and moves. An optional type or * comes
// first, then .class and #name parts in any order. A blank or > between parts ends up in the last
// branch, which is how combinators are refused.
StyleSheet::Selector ParseSelector(std::string_view text) {
    std::string_view t = Trim(text);
    if (t.empty()) throw std::invalid_argument("empty selector");
    StyleSheet::Selector sel;
    std::size_t i = 0;
    auto ident = [&](const char* what) {
        std::size_t start = i;
        while (i < t.size() && IdentChar(t[i])) ++i;
        // Without this check "#.a" would store an empty name, which Matches takes as no
        // restriction.
        if (i == start)
            throw std::invalid_argument("selector \"" + std::string(t) + "\": expected " + what);
        return std::string(t.substr(start, i - start));
    };
    if (t[0] != '.' && t[0] != '#' && t[0] != '*') sel.type = ident("a type");
    if (i < t.size() && t[i] == '*') ++i;
    // A second #name is refused because sel.name is then no longer empty. A repeated class is kept
    // and counts twice in the specificity.
    while (i < t.size()) {
        char c = t[i++];
        if (c == '.')
            sel.classes.push_back(ident("a class name"));
        else if (c == '#' && sel.name.empty())
            sel.name = ident("an element name");
        else
            throw std::invalid_argument("selector \"" + std::string(t) +
                                        "\": only one type, #name and .classes are understood");
    }
    return sel;
}

}  // namespace

// Alternates between selector text up to { and a body up to }, and gives each rule its position as
// its order. One bad rule fails the whole sheet. The invalid_argument errors past the size check
// carry a line number.
std::shared_ptr<const StyleSheet> StyleSheet::Parse(std::string_view text) {
    if (text.size() > kMaxBytes)
        throw std::invalid_argument("style sheet of " + std::to_string(text.size()) +
                                    " bytes is larger than " + std::to_string(kMaxBytes));
    auto sheet = std::make_shared<StyleSheet>();
    std::size_t i = 0;
    int line = 1;
    auto fail = [&](const std::string& why) -> void {
        throw std::invalid_argument("style sheet line " + std::to_string(line) + ": " + why);
    };
    // Reads up to (not including) one of `stops`, skipping comments; counts lines.
    auto readUntil = [&](std::string_view stops) {
        std::string out;
        while (i < text.size()) {
            if (text.compare(i, 2, "/*") == 0) {
                std::size_t end = text.find("*/", i + 2);
                if (end == std::string_view::npos) fail("comment never closed");
                // The newlines inside the comment are counted in one go; otherwise the line
                // numbers in later errors would be too small.
                line += static_cast<int>(std::count(text.begin() + static_cast<long>(i),
                                                    text.begin() + static_cast<long>(end), '\n'));
                i = end + 2;
                out += ' ';
                continue;
            }
            char c = text[i];
            if (stops.find(c) != std::string_view::npos) break;
            if (c == '\n') ++line;
            out += c;
            ++i;
        }
        return out;
    };
    while (true) {
        std::string selectors = readUntil("{}");
        // The text may end here if just blanks and comments are left, since readUntil turns
        // comments into blanks.
        if (i >= text.size()) {
            if (!Trim(selectors).empty()) fail("selector without a rule block");
            break;
        }
        if (text[i] == '}') fail("'}' without a rule");
        ++i;  // '{'
        // line runs on while the body is read, so the line of the { is kept for errors.
        int ruleLine = line;
        std::string body = readUntil("{}");
        // Blocks do not nest, so a { inside a body means that the block before it was left open.
        if (i >= text.size() || text[i] == '{') fail("rule block never closed");
        ++i;  // '}'
        // Tested before the push, so exactly kMaxRules rules fit.
        if (sheet->rules_.size() >= kMaxRules)
            fail("more than " + std::to_string(kMaxRules) + " rules");
        Rule rule;
        rule.order = static_cast<int>(sheet->rules_.size());
        try {
            std::string_view all = selectors;
            while (true) {
                // An empty entry, as after the comma in "Label, {", reaches ParseSelector as blank
                // text and throws.
                std::size_t comma = all.find(',');
                rule.selectors.push_back(ParseSelector(all.substr(0, comma)));
                if (comma == std::string_view::npos) break;
                all.remove_prefix(comma + 1);
            }
            ParseInlineStyle(rule.style, body);
        } catch (const std::invalid_argument& e) {
            // The parsers called above see extracted text without line numbers, so errors in the
            // selectors or the body are reported at the line of the rule's {.
            line = ruleLine;
            fail(e.what());
        }
        sheet->rules_.push_back(std::move(rule));
    }
    return sheet;
}

// ---- the style pass

namespace {

// One rule that applies to the element at hand. sheet is an index into the list of active sheets,
// and style points into a rule that the sheet owns, so the sheets must stay alive during the pass.
struct Match {
    int specificity;
    int sheet;
    int order;
    const Style* style;
};

}  // namespace

class StylePass {
  public:
    // Resolves e, then its children depth first, each from the finished values of its parent. The
    // sheets list works as a stack: e's own sheets are pushed for its subtree and taken off at the
    // end, so its siblings do not see them.
    static void Run(VisualElement& e, const ResolvedStyle& parent,
                    std::vector<const StyleSheet*>& sheets) {
        std::size_t before = sheets.size();
        for (const auto& s : e.styleSheets)
            if (s) sheets.push_back(s.get());
        std::vector<Match> matches;
        for (std::size_t si = 0; si < sheets.size(); ++si)
            for (const auto& rule : sheets[si]->rules()) {
                // A rule counts once, with its strongest matching selector: "Label, .big" on a
                // Label with class big scores 100, not 1. No match is -1, because 0 is the valid
                // score of *.
                int best = -1;
                for (const auto& sel : rule.selectors)
                    if (sel.Matches(e)) best = std::max(best, sel.specificity());
                if (best >= 0)
                    matches.push_back({best, static_cast<int>(si), rule.order, &rule.style});
            }
        // Sorted weakest first. On equal specificity the sheet attached further down the tree
        // wins, and within one sheet the later rule.
        std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
            if (a.specificity != b.specificity) return a.specificity < b.specificity;
            if (a.sheet != b.sheet) return a.sheet < b.sheet;
            return a.order < b.order;
        });
        ResolvedStyle r = ResolvedStyle::InheritedFrom(parent);
        // Later writes win, so the inline style, applied after all rules, beats even a #name
        // selector.
        for (const auto& m : matches) m.style->ApplyTo(r);
        e.style.ApplyTo(r);
        e.resolved_ = r;
        for (const auto& child : e.children_) Run(*child, r, sheets);
        sheets.resize(before);
    }
};

// Can start at any element, not just the top. The ancestors' sheets are gathered here because Run
// adds sheets from root downwards only. The parent's stored result is used as it stands, so the
// ancestors must have been resolved before.
void ResolveStyles(VisualElement& root) {
    std::vector<const StyleSheet*> sheets;
    std::vector<const VisualElement*> ancestors;
    // Collected from the nearest ancestor up and then walked in reverse, so outer sheets get lower
    // indexes and lose ties to inner ones.
    for (const VisualElement* a = root.parent(); a; a = a->parent()) ancestors.push_back(a);
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it)
        for (const auto& s : (*it)->styleSheets)
            if (s) sheets.push_back(s.get());
    ResolvedStyle parent = root.parent() ? root.parent()->resolvedStyle() : ResolvedStyle();
    StylePass::Run(root, parent, sheets);
}

}  // namespace engine
