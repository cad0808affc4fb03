#pragma once
// What the reader fuzz targets share: a quiet log and a scratch file per process.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/Log.h"

namespace hollowfen::fuzz {

inline void QuietLog() {
    static const bool quiet = [] {
        engine::Log::SetStderrEnabled(false);
        return true;
    }();
    (void)quiet;
}

// The input written to a file of this process, for the readers that take a path.
inline const std::filesystem::path& WriteScratch(const char* name, const std::uint8_t* data,
                                                 std::size_t size) {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("hollowfen-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    static std::filesystem::path file;
    file = dir / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return file;
}

}  // namespace hollowfen::fuzz
