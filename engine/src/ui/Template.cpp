/*
 * Reads UI templates from XML and builds element trees from them. Read checks the bytes once and
 * keeps a tree of plain nodes whose attributes are still text. Build then turns those nodes into
 * controls and converts the text without checking it again, so a new attribute has to be validated
 * in ReadNode before Build may rely on it. CloneInto does not change the asset, which can be built
 * from many times. TemplateLibrary reads the files from one folder, supplies the style-sheet
 * loader and caches by name what was read successfully.
 */
#include "engine/ui/Template.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

#include "engine/ui/Controls.h"
#include "engine/ui/StyleSheet.h"
#include "engine/ui/VisualElement.h"

namespace engine {

namespace {

// The attributes each element type takes besides the common ones.
const std::map<std::string, std::set<std::string>, std::less<>>& KnownTypes() {
    // Type names are case-sensitive. A type added here also needs a branch in Build, or it comes
    // out as a plain VisualElement.
    static const std::map<std::string, std::set<std::string>, std::less<>> types = {
        {"VisualElement", {}},
        {"Label", {"text"}},
        {"Button", {"text"}},
        {"TextField", {"value", "multiline", "max-length"}},
        {"DropdownField", {"choices", "index"}},
        {"Slider", {"low-value", "high-value", "value"}},
        {"ScrollView", {}},
        {"Image", {}},
    };
    return types;
}

const std::set<std::string>& CommonAttributes() {
    static const std::set<std::string> common = {"name", "class", "style", "enabled",
                                                 "picking-mode"};
    return common;
}

[[noreturn]] void Bad(const std::string& where, const std::string& why) {
    throw std::invalid_argument("template: " + where + ": " + why);
}

// Just the two exact words are accepted, so "True" and "1" are errors.
bool ParseBool(const std::string& where, const std::string& attr, const std::string& v) {
    if (v == "true") return true;
    if (v == "false") return false;
    Bad(where, attr + " must be true or false, not \"" + v + "\"");
}

// strtof stops at the first character it cannot use, so end is compared with the end of the text
// to refuse input such as "5x".
float ParseFloat(const std::string& where, const std::string& attr, const std::string& v) {
    char* end = nullptr;
    float f = std::strtof(v.c_str(), &end);
    if (v.empty() || end != v.c_str() + v.size() || !std::isfinite(f))
        Bad(where, attr + " is not a number: \"" + v + "\"");
    return f;
}

// The range test also catches overflow, since strtol then returns a limit of long, and it makes
// the cast to int lossless.
int ParseInt(const std::string& where, const std::string& attr, const std::string& v) {
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || end != v.c_str() + v.size() || n < -1 || n > 1000000)
        Bad(where, attr + " is not a whole number from -1: \"" + v + "\"");
    return static_cast<int>(n);
}

// Keeps blanks and empty entries: "a, b" gives "a" and " b", and "a,,b" gives three entries. Empty
// text gives no choices, not one empty choice.
std::vector<std::string> SplitChoices(const std::string& v) {
    std::vector<std::string> out;
    if (v.empty()) return out;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = v.find(',', start);
        out.push_back(
            v.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// One Reader serves a whole template, so the count runs across all its top-level nodes and their
// descendants.
struct Reader {
    int elements = 0;

    TemplateAsset::Node ReadNode(const pugi::xml_node& xml, int depth, const std::string& path) {
        // Checked before going deeper, which bounds the recursion here and later in Build.
        if (depth > TemplateAsset::kMaxDepth)
            Bad(path, "nested deeper than " + std::to_string(TemplateAsset::kMaxDepth));
        if (++elements > TemplateAsset::kMaxElements)
            Bad(path, "more than " + std::to_string(TemplateAsset::kMaxElements) + " elements");
        TemplateAsset::Node node;
        node.type = xml.name();
        std::string where = path + "/" + node.type;
        auto type = KnownTypes().find(node.type);
        if (type == KnownTypes().end()) Bad(where, "unknown element type <" + node.type + ">");
        // Children receive this text as their path, so an error can read
        // Template/VisualElement#menu/Button#ok.
        if (auto name = xml.attribute("name")) where += "#" + std::string(name.value());
        for (const auto& attr : xml.attributes()) {
            std::string key = attr.name();
            std::string value = attr.value();
            if (key == "name") {
                node.name = value;
            } else if (key == "class") {
                // Splits on white space and drops repeats, keeping the first position: "a b a"
                // gives a and b.
                std::istringstream words(value);
                std::string c;
                while (words >> c)
                    if (std::find(node.classes.begin(), node.classes.end(), c) ==
                        node.classes.end())
                        node.classes.push_back(c);
            } else if (key == "style") {
                try {
                    ParseInlineStyle(node.style, value);
                } catch (const std::invalid_argument& e) {
                    Bad(where, e.what());
                }
            } else if (key == "enabled") {
                node.attributes[key] = ParseBool(where, key, value) ? "true" : "false";
            } else if (key == "picking-mode") {
                if (value != "position" && value != "ignore")
                    Bad(where, "picking-mode must be position or ignore, not \"" + value + "\"");
                node.attributes[key] = value;
            } else if (type->second.count(key)) {
                // These calls only check; their results are dropped and the text is stored for
                // Build to convert. The value attribute is a number for Slider but free text for
                // TextField.
                if (key == "multiline") ParseBool(where, key, value);
                if (key == "max-length" || key == "index") ParseInt(where, key, value);
                if (key == "low-value" || key == "high-value" || key == "value")
                    if (node.type == "Slider") ParseFloat(where, key, value);
                node.attributes[key] = value;
            } else if (!CommonAttributes().count(key)) {
                Bad(where, "unknown attribute " + key + " of <" + node.type + ">");
            }
        }
        // Compares two attributes, so it waits until the loop has read them all, in whatever order
        // they were written. The defaults 0 and 10 must match those in Build. Equal ends are
        // accepted.
        if (node.type == "Slider") {
            float low = node.attributes.count("low-value")
                            ? ParseFloat(where, "", node.attributes["low-value"])
                            : 0.0f;
            float high = node.attributes.count("high-value")
                             ? ParseFloat(where, "", node.attributes["high-value"])
                             : 10.0f;
            if (low > high) Bad(where, "low-value is above high-value");
        }
        if (node.type == "DropdownField" && node.attributes.count("index")) {
            // Build indexes the choices without a test of the upper end and depends on this one.
            // With "a,b,c" index 2 passes and 3 throws; -1 passes, and Build then sets no value.
            // Without choices the list is empty, so 0 throws.
            int index = ParseInt(where, "index", node.attributes["index"]);
            if (index >= static_cast<int>(SplitChoices(node.attributes["choices"]).size()))
                Bad(where, "index " + std::to_string(index) + " is outside the choices");
        }
        // White space between elements is skipped, but other text throws, so that it does not
        // vanish unnoticed.
        for (const auto& child : xml.children()) {
            if (child.type() == pugi::node_element) {
                node.children.push_back(ReadNode(child, depth + 1, where));
            } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
                std::string text = child.value();
                if (text.find_first_not_of(" \t\r\n") != std::string::npos)
                    Bad(where, "text inside an element is not read; use the text attribute");
            }
        }
        return node;
    }
};

// Makes new elements on each call from a node that ReadNode has checked, which is why atoi and
// strtof are used here without looking for errors.
std::shared_ptr<VisualElement> Build(const TemplateAsset::Node& n) {
    std::shared_ptr<VisualElement> e;
    // Gives a pointer into the node's attribute map, or null when the template leaves the
    // attribute out.
    auto attr = [&](const char* key) -> const std::string* {
        auto it = n.attributes.find(key);
        return it == n.attributes.end() ? nullptr : &it->second;
    };
    if (n.type == "Label") {
        e = std::make_shared<Label>(attr("text") ? *attr("text") : "");
    } else if (n.type == "Button") {
        e = std::make_shared<Button>(attr("text") ? *attr("text") : "");
    } else if (n.type == "TextField") {
        auto f = std::make_shared<TextField>();
        if (auto v = attr("value")) f->SetValueWithoutNotify(*v);
        if (auto v = attr("multiline")) f->multiline = *v == "true";
        if (auto v = attr("max-length")) f->maxLength = std::atoi(v->c_str());
        e = f;
    } else if (n.type == "DropdownField") {
        auto d = std::make_shared<DropdownField>();
        // The choices must be set first, as the index below is looked up in them.
        if (auto v = attr("choices")) d->choices = SplitChoices(*v);
        if (auto v = attr("index")) {
            int index = std::atoi(v->c_str());
            if (index >= 0) d->SetValueWithoutNotify(d->choices[static_cast<std::size_t>(index)]);
        }
        e = d;
    } else if (n.type == "Slider") {
        float low = attr("low-value") ? std::strtof(attr("low-value")->c_str(), nullptr) : 0.0f;
        float high = attr("high-value") ? std::strtof(attr("high-value")->c_str(), nullptr) : 10.0f;
        auto s = std::make_shared<Slider>("", low, high);
        if (auto v = attr("value")) s->SetValueWithoutNotify(std::strtof(v->c_str(), nullptr));
        e = s;
    } else if (n.type == "ScrollView") {
        e = std::make_shared<ScrollView>();
    } else if (n.type == "Image") {
        e = std::make_shared<Image>();
    } else {
        e = std::make_shared<VisualElement>();
    }
    e->name = n.name;
    // A ScrollView named list gets a content element named list-content, so that a style rule can
    // address it separately.
    if (auto* view = dynamic_cast<ScrollView*>(e.get()))
        view->contentContainer()->name = n.name.empty() ? "ContentContainer" : n.name + "-content";
    for (const auto& c : n.classes) e->AddToClassList(c);
    // Keep what the control's constructor set unless the template sets it.
    Style own = e->style;
    // This replaces the whole inline style. Overflow is the one property put back afterwards, and
    // only if the template leaves it unset; a control whose constructor sets another one needs the
    // same step.
    e->style = n.style;
    if (!n.style.overflow.isSet() && own.overflow.isSet()) e->style.overflow = own.overflow.value();
    if (auto v = attr("enabled")) e->SetEnabled(*v == "true");
    if (auto v = attr("picking-mode"))
        e->pickingMode = *v == "ignore" ? PickingMode::Ignore : PickingMode::Position;
    for (const auto& child : n.children) e->Add(Build(child));
    return e;
}

// Writes one line per element, parent before children, indented by two blanks per level, for
// example: Label #title .big "Hi" [0 0 12.3 20].
void Dump(const VisualElement& e, int depth, bool withLayout, std::string& out) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += e.typeName();
    if (!e.name.empty()) out += " #" + e.name;
    for (const auto& c : e.GetClasses()) out += " ." + c;
    if (const std::string* text = e.measuredText(); text && !text->empty())
        out += " \"" + *text + "\"";
    if (withLayout) {
        const Rect& r = e.layout();
        char buf[96];
        // Rounded to a tenth and printed with %g, which drops trailing zeros: 12.34 becomes 12.3
        // and 20 stays 20.
        std::snprintf(buf, sizeof buf, " [%g %g %g %g]", std::round(r.x * 10) / 10,
                      std::round(r.y * 10) / 10, std::round(r.width * 10) / 10,
                      std::round(r.height * 10) / 10);
        out += buf;
    }
    out += '\n';
    for (const auto& child : e.Children()) Dump(*child, depth + 1, withLayout, out);
}

}  // namespace

// Style sheets are loaded while reading and kept in document order, which later decides ties
// between them. An exception from the loader passes straight through, and no asset is returned.
std::shared_ptr<const TemplateAsset> TemplateAsset::Read(std::string_view bytes,
                                                         const StyleSheetLoader& loadStyleSheet) {
    if (bytes.size() > kMaxBytes)
        throw std::invalid_argument("template of " + std::to_string(bytes.size()) +
                                    " bytes is larger than " + std::to_string(kMaxBytes));
    pugi::xml_document doc;
    // The encoding is fixed to UTF-8 instead of being detected from the bytes.
    pugi::xml_parse_result parsed =
        doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed)
        throw std::invalid_argument("template: not well-formed XML at byte " +
                                    std::to_string(parsed.offset) + ": " + parsed.description());
    pugi::xml_node top = doc.document_element();
    if (std::string_view(top.name()) != "Template")
        throw std::invalid_argument("template: the top element must be <Template>, not <" +
                                    std::string(top.name()) + ">");
    if (top.first_attribute())
        throw std::invalid_argument("template: <Template> takes no attributes");
    auto asset = std::make_shared<TemplateAsset>();
    Reader reader;
    for (const auto& child : top.children()) {
        if (child.type() != pugi::node_element) {
            if ((child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) &&
                std::string(child.value()).find_first_not_of(" \t\r\n") != std::string::npos)
                throw std::invalid_argument("template: text directly inside <Template>");
            continue;
        }
        // Style is recognised only directly under Template; deeper down ReadNode refuses it as an
        // unknown type.
        if (std::string_view(child.name()) == "Style") {
            // A missing attribute reads as an empty string in pugixml, so the empty test below
            // covers both cases.
            std::string src = child.attribute("src").value();
            for (const auto& a : child.attributes())
                if (std::string_view(a.name()) != "src")
                    throw std::invalid_argument("template: <Style> takes only src, not " +
                                                std::string(a.name()));
            if (src.empty()) throw std::invalid_argument("template: <Style> without src");
            // The loader may be empty as long as the template names no style sheet.
            if (!loadStyleSheet)
                throw std::invalid_argument("template: <Style src=\"" + src +
                                            "\"> outside a template library");
            asset->styleSheets_.push_back(loadStyleSheet(src));
            continue;
        }
        asset->nodes_.push_back(reader.ReadNode(child, 1, "Template"));
    }
    return asset;
}

// Sheets are compared by pointer, so cloning twice into one parent adds them once, while the
// elements are added again each time.
void TemplateAsset::CloneInto(VisualElement& parent) const {
    for (const auto& sheet : styleSheets_)
        if (std::find(parent.styleSheets.begin(), parent.styleSheets.end(), sheet) ==
            parent.styleSheets.end())
            parent.styleSheets.push_back(sheet);
    for (const auto& node : nodes_) parent.Add(Build(node));
}

// The container carries the sheets, so they apply to this copy's subtree and not to whatever it is
// later added to.
std::shared_ptr<VisualElement> TemplateAsset::Instantiate() const {
    auto container = std::make_shared<VisualElement>();
    CloneInto(*container);
    return container;
}

// ---- TemplateLibrary

namespace {

// Path separators are not in the accepted set, and "." and ".." are refused, so folder_ / name
// refers to an entry of the folder itself.
void CheckFileName(const std::string& name) {
    bool ok =
        !name.empty() && name.size() <= 128 && name != "." && name != ".." &&
        std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
        });
    if (!ok)
        throw std::invalid_argument("UI template name \"" + name +
                                    "\" is not a plain file name (letters, digits, _ - .)");
}

}  // namespace

TemplateLibrary::TemplateLibrary(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::string TemplateLibrary::ReadFile(const std::string& fileName, std::size_t maxBytes) const {
    CheckFileName(fileName);
    std::filesystem::path file = folder_ / fileName;
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read UI file " + file.string());
    std::string bytes;
    // One byte more than allowed is requested: if it arrives the file is too large, while a file
    // of exactly maxBytes passes. gcount then gives the length really read.
    bytes.resize(maxBytes + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > maxBytes)
        throw std::invalid_argument("UI file " + file.string() + " is larger than " +
                                    std::to_string(maxBytes) + " bytes");
    return bytes;
}

// A cached name returns the same object, which lets the pointer comparison in CloneInto spot
// repeats. A sheet that fails to parse is not stored, so the next call reads the file again.
std::shared_ptr<const StyleSheet> TemplateLibrary::LoadStyleSheet(const std::string& fileName) {
    if (auto it = sheets_.find(fileName); it != sheets_.end()) return it->second;
    std::string text = ReadFile(fileName, StyleSheet::kMaxBytes);
    std::shared_ptr<const StyleSheet> sheet;
    try {
        sheet = StyleSheet::Parse(text);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(fileName + ": " + e.what());
    }
    sheets_[fileName] = sheet;
    return sheet;
}

std::shared_ptr<const TemplateAsset> TemplateLibrary::Load(const std::string& name) {
    if (auto it = templates_.find(name); it != templates_.end()) return it->second;
    // Checked without the suffix, because ReadFile sees name + ".xml" and would accept the ".xml"
    // or "..xml" made from an empty name or a single dot.
    CheckFileName(name);
    std::string bytes = ReadFile(name + ".xml", TemplateAsset::kMaxBytes);
    std::shared_ptr<const TemplateAsset> asset;
    try {
        asset = TemplateAsset::Read(bytes,
                                    [this](const std::string& src) { return LoadStyleSheet(src); });
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(name + ".xml: " + e.what());
    }
    templates_[name] = asset;
    return asset;
}

// With withLayout false the text holds no positions or sizes, so two trees can be compared by
// structure, classes and text alone.
std::string DumpTree(const VisualElement& root, bool withLayout) {
    std::string out;
    Dump(root, 0, withLayout, out);
    return out;
}

}  // namespace engine
