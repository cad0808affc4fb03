// Arbitrary bytes as a UI template (whose <Style> sheets are the same bytes read as a style
// sheet) and as a style sheet alone. Reading may refuse them; nothing may crash, and whatever
// reads must instantiate, resolve its styles and lay out on a panel.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "engine/ui/Panel.h"
#include "engine/ui/StyleSheet.h"
#include "engine/ui/Template.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static engine::Panel* panel = new engine::Panel();
    try {
        auto sheet = engine::StyleSheet::Parse(bytes);
        (void)sheet;
    } catch (const std::exception&) {
    }
    try {
        auto asset = engine::TemplateAsset::Read(
            bytes, [&](const std::string&) { return engine::StyleSheet::Parse(bytes); });
        auto tree = asset->Instantiate();
        panel->visualTree()->Add(tree);
        panel->Layout();
        tree->RemoveFromHierarchy();
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
