// hollowfen-make-sounds: writes the camp's ambient loops as WAV files.
//
//   hollowfen-make-sounds --out DIR
//
// Writes DIR/river.wav, DIR/evening.wav and DIR/night.wav (mono, 48 kHz, float). The client
// reads them from its "sounds_dir" setting (by default "sounds" in its private data directory).
#include <filesystem>
#include <iostream>
#include <string>

#include "app/scene/AmbientLoops.h"

int main(int argc, char** argv) {
    std::filesystem::path out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else {
            std::cerr << "usage: hollowfen-make-sounds --out DIR\n";
            return 2;
        }
    }
    if (out.empty()) {
        std::cerr << "usage: hollowfen-make-sounds --out DIR\n";
        return 2;
    }
    using hollowfen::scene::AmbientLoop;
    try {
        std::filesystem::create_directories(out);
        for (AmbientLoop loop : {AmbientLoop::River, AmbientLoop::Evening, AmbientLoop::Night})
            engine::WriteWavFile((out / hollowfen::scene::AmbientLoopFile(loop)).string(),
                                 *hollowfen::scene::MakeAmbientLoop(loop));
    } catch (const std::exception& e) {
        std::cerr << "hollowfen-make-sounds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
