// hollowfen-make-icons: writes the play screen's button icons as PNG files.
//
//   hollowfen-make-icons --out DIR
//
// Writes DIR/icon/<name>.png for the fourteen icons. The client reads them from its "icons_dir"
// setting, by default the build tree's "icons" folder, which the build fills with this tool.
#include <iostream>
#include <string>

#include "app/scene/Icons.h"

int main(int argc, char** argv) {
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--out" && i + 1 < argc && out.empty()) {
            out = argv[++i];
        } else {
            out.clear();
            break;
        }
    }
    if (out.empty()) {
        std::cerr << "usage: hollowfen-make-icons --out DIR\n";
        return 2;
    }
    try {
        hollowfen::scene::WriteIcons(out);
    } catch (const std::exception& e) {
        std::cerr << "hollowfen-make-icons: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
