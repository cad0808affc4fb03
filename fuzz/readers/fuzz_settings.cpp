// Arbitrary bytes as the settings file: reading it, every key the client knows, and the loader
// limits taken from it. A file that does not read is a std::runtime_error; a limit that is not a
// whole number is a std::invalid_argument.
#include <stdexcept>

#include "engine/Settings.h"
#include "engine/VrmLoader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hollowfen::fuzz::QuietLog();
    const auto& file = hollowfen::fuzz::WriteScratch("settings.json", data, size);
    try {
        engine::Settings settings = engine::Settings::LoadFile(file);
        for (const char* key :
             {engine::Settings::kDefaultServerUrl, engine::Settings::kLanServerUrl,
              engine::Settings::kLocalServerUrl, engine::Settings::kAvatarContainerKey,
              engine::Settings::kVoiceServer, engine::Settings::kVoiceDomain,
              engine::Settings::kVoiceIssuer, engine::Settings::kCaBundle,
              engine::Settings::kHubVersionHeader, "avatar_download_max_bytes"})
            settings.GetString(key);
        try {
            engine::VrmLimits::FromSettings(settings);
        } catch (const std::invalid_argument&) {
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
