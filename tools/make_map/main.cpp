// hollowfen-make-map: writes the streamed map into a web server's content folder.
//
//   hollowfen-make-map --content DIR [--placeholder URL]
//
// Writes DIR/map/chunk_X_Z.glb for the 4 x 4 cells around the camp and DIR/map/catalog.json,
// whose locations lie under the placeholder base address (by default the client's default
// setting; pass the same value the client's "map_placeholder_base" setting holds).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "app/scene/MapContent.h"
#include "engine/assets/AddressableAssets.h"

namespace {

[[noreturn]] void Usage(const std::string& problem) {
    std::cerr << "hollowfen-make-map: " << problem << "\n"
              << "usage: hollowfen-make-map --content DIR [--placeholder URL]\n";
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path content;
    std::string placeholder = engine::AddressableAssets::kDefaultPlaceholderBase;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--content")
            content = value();
        else if (arg == "--placeholder")
            placeholder = value();
        else if (arg == "--help")
            Usage("writes the streamed map");
        else
            Usage("unknown option " + arg);
    }
    if (content.empty()) Usage("--content is required");
    try {
        std::size_t bytes = 0, count = 0;
        for (const auto& file : hollowfen::scene::MakeMapFiles(placeholder)) {
            const auto path = content / file.path;
            std::filesystem::create_directories(path.parent_path());
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(file.bytes.data()),
                      static_cast<std::streamsize>(file.bytes.size()));
            if (!out) throw std::runtime_error("cannot write " + path.string());
            bytes += file.bytes.size();
            ++count;
        }
        std::cout << "wrote " << count << " files (" << bytes << " bytes) under "
                  << (content / "map").string() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "hollowfen-make-map: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
