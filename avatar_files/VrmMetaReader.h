#pragma once
// Reads an avatar's display name (the VRM 1.0 meta name) straight from the JSON chunk of its VRM
// file, without loading the model: only the 20-byte header and the JSON chunk are read. The
// readers never throw; every failure ends in the fallback value.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace TarnSystem {

class VrmMetaReader {
  public:
    VrmMetaReader() = delete;

    // The records the name is read into; members are matched by their exact names, unknown
    // members are ignored and a missing member is absent.
    struct Meta {
        std::optional<std::string> name;
    };
    struct VRMC_vrm {
        std::optional<Meta> meta;
    };
    struct Extensions {
        std::optional<VrmMetaReader::VRMC_vrm> VRMC_vrm;
    };
    struct VrmJson {
        std::optional<Extensions> extensions;
    };

    // From a file: the empty text when it does not exist; the file name without its last
    // extension when it is not a GLB with a JSON chunk, when reading fails (logged) and when the
    // file carries no VRM 1.0 name.
    static std::string GetVrmName(const std::filesystem::path& vrmFilePath);
    // From bytes in memory (a decrypted own avatar): the empty text for no data, a non-GLB, a
    // failure (logged) or a missing name.
    static std::string GetVrmName(std::span<const std::uint8_t> vrmData);
};

}  // namespace TarnSystem
