// The avatar container opener and the key setting. The first byte chooses: 0, a 32-byte key and
// a container to open with it (in a new buffer and into a reused one, which must agree); 1, the
// text of the key setting. Only the documented errors may come out.
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "avatar_files/TarnUtil.h"
#include "engine/Settings.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using TarnSystem::TarnUtil;
    hollowfen::fuzz::QuietLog();
    if (size < 1) return 0;
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        if (rest.size() < 32) return 0;
        std::span<const std::uint8_t> key = rest.first(32);
        std::span<const std::uint8_t> container = rest.subspan(32);
        static std::vector<std::uint8_t> reused;
        bool opened = false;
        std::vector<std::uint8_t> plain;
        try {
            plain = TarnUtil::Decrypt(container, key);
            opened = true;
        } catch (const std::invalid_argument&) {
        } catch (const TarnSystem::CryptographicError&) {
        }
        try {
            TarnUtil::DecryptInto(container, key, reused);
            if (!opened || reused != plain) std::abort();
        } catch (const std::invalid_argument&) {
            if (opened) std::abort();
        } catch (const TarnSystem::CryptographicError&) {
            if (opened || !reused.empty()) std::abort();
        }
        if (opened && plain.size() != container.size() - 28) std::abort();
    } else {
        engine::Settings settings;
        settings.SetValue(engine::Settings::kAvatarContainerKey,
                          std::string(rest.begin(), rest.end()));
        engine::Settings::Set(settings);
        try {
            if (TarnUtil::GetEncryptionKey().size() != 32) std::abort();
        } catch (const TarnSystem::FormatError&) {
        } catch (const TarnSystem::InvalidOperationError&) {
        }
    }
    return 0;
}
