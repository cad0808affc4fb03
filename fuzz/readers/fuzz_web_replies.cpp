// Arbitrary bytes as the bodies of the web replies the client reads as JSON: the first byte
// chooses the avatar list (0) or the sign-in token reply (1). Failures are exceptions the
// callers catch and log; the token reply's are fixed texts that never quote the body.
#include <cstdlib>
#include <exception>
#include <string>

#include "accounts/TokenReply.h"
#include "avatar_files/CatalogueReply.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hollowfen::fuzz::QuietLog();
    if (size < 1) return 0;
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        try {
            TarnSystem::ReadAvatarFileList(body);
        } catch (const std::exception&) {
        }
    } else {
        try {
            TarnSystem::ReadTokenReply(body);
        } catch (const std::exception& e) {
            // Only the fixed messages: one that repeated the body would put the secret in the
            // log.
            const std::string message = e.what();
            if (!message.starts_with("The token reply is not valid JSON") &&
                message != "The token reply is not a JSON object" &&
                message != "\"token\" is not a text" && message != "\"secret\" is not a text")
                std::abort();
        }
    }
    return 0;
}
