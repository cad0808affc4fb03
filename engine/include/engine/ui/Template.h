#pragma once
// UI templates: an XML file that describes a tree of elements, read into a plain description
// (TemplateAsset) that instantiates into elements as often as needed.
//
//   <Template>
//     <Style src="common.uss"/>
//     <VisualElement name="Root" class="screen dark" style="flex-grow: 1;">
//       <Label name="Version" text="ver."/>
//       <Button name="StartButton" text="Start"/>
//       <TextField name="NameField" value="" multiline="false" max-length="32"/>
//       <DropdownField name="Server" choices="a,b" index="0"/>
//       <Slider name="SpeakerVolumeSlider" low-value="0" high-value="100" value="25"/>
//       <ScrollView name="MessageLog"/>
//       <Image name="AvatarImage"/>
//     </VisualElement>
//   </Template>
//
// Every element takes name, class (blank-separated), style (inline properties, StyleSheet.h),
// enabled (true|false) and picking-mode (position|ignore); the controls take the attributes shown.
// A <Style> names a style sheet beside the template; it applies to the elements of the template.
//
// Templates are data from files: Read parses and checks everything before any element exists and
// throws std::invalid_argument naming the problem (bad XML, an unknown element or attribute, a
// bad value, too deep, too many elements, too large).
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ui/Style.h"

namespace engine {

class StyleSheet;
class VisualElement;

class TemplateAsset {
  public:
    static constexpr std::size_t kMaxBytes = 1024 * 1024;
    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxElements = 10000;

    // Reads a template. `loadStyleSheet` gives the sheet a <Style src> names, or throws; without
    // it a <Style> is an error.
    using StyleSheetLoader =
        std::function<std::shared_ptr<const StyleSheet>(const std::string& src)>;
    static std::shared_ptr<const TemplateAsset> Read(std::string_view bytes,
                                                     const StyleSheetLoader& loadStyleSheet = {});

    // Adds a new instance of the template's elements to `parent`, with its style sheets.
    void CloneInto(VisualElement& parent) const;
    // A new element holding an instance.
    std::shared_ptr<VisualElement> Instantiate() const;

    struct Node {
        std::string type;
        std::string name;
        std::vector<std::string> classes;
        Style style;
        std::map<std::string, std::string> attributes;  // the type's own, checked
        std::vector<Node> children;
    };
    const std::vector<Node>& nodes() const { return nodes_; }
    const std::vector<std::shared_ptr<const StyleSheet>>& styleSheets() const {
        return styleSheets_;
    }

  private:
    std::vector<Node> nodes_;
    std::vector<std::shared_ptr<const StyleSheet>> styleSheets_;
};

// The templates and style sheets of one folder, loaded by name: Load("TopUI") reads
// "<folder>/TopUI.xml"; a <Style src="common.uss"/> in it reads "<folder>/common.uss". Names are
// plain file names (letters, digits, '_', '-', '.'; no folder parts). Read once and kept.
// Throws std::invalid_argument for a bad name or content, std::runtime_error for a missing file.
class TemplateLibrary {
  public:
    explicit TemplateLibrary(std::filesystem::path folder);
    const std::filesystem::path& folder() const { return folder_; }
    std::shared_ptr<const TemplateAsset> Load(const std::string& name);
    std::shared_ptr<const StyleSheet> LoadStyleSheet(const std::string& fileName);

  private:
    std::string ReadFile(const std::string& fileName, std::size_t maxBytes) const;
    std::filesystem::path folder_;
    std::map<std::string, std::shared_ptr<const TemplateAsset>> templates_;
    std::map<std::string, std::shared_ptr<const StyleSheet>> sheets_;
};

// A text dump of a tree, one element a line, indented by depth: type, #name, .classes, and for
// text elements the text in quotes; with `withLayout` also the layout rectangle.
std::string DumpTree(const VisualElement& root, bool withLayout = false);

}  // namespace engine
