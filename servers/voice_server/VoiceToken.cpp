/*
 * Turns a set of claims into a signed text token and back, keeping no state between calls. Sign
 * joins the claims into five lines and puts their hex beside the hex of a MAC over the same bytes.
 * Verify undoes this in the opposite order and compares the MAC before it splits the text, so only
 * text signed under the secret is parsed. The two must agree on the order of the lines.
 */
#include "servers/voice_server/VoiceToken.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace VoiceToken {
namespace {

// Verify skips this prefix with substr(3), so its length and that number must change together.
constexpr const char* kPrefix = "v2.";

std::string Hex(const unsigned char* data, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(kHex[data[i] >> 4]);
        out.push_back(kHex[data[i] & 15]);
    }
    return out;
}

// Takes only what Hex writes: an even count of lower-case digits, so "af" gives 10 * 16 + 15 = 175
// and "AF" gives nullopt. An empty text gives an empty string, not nullopt.
std::optional<std::string> Unhex(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = value(text[i]);
        const int lo = value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

std::vector<unsigned char> Mac(const std::string& secret, const std::string& message) {
    std::vector<unsigned char> mac(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(),
              &length))
        throw std::runtime_error("HMAC failed");
    // The buffer starts at the largest digest size; cutting it to the 32 bytes of SHA-256 lets
    // Verify compare sizes.
    mac.resize(length);
    return mac;
}

bool HasNewline(const std::string& s) { return s.find('\n') != std::string::npos; }

}  // namespace

std::string Sign(const std::string& secret, const Claims& claims) {
    // A line break inside a claim would shift the lines after it: the user "a\nb" would make six
    // lines instead of five.
    if (HasNewline(claims.action) || HasNewline(claims.user) || HasNewline(claims.channel) ||
        HasNewline(claims.nonce))
        throw std::invalid_argument("a voice token claim holds a line break");
    const std::string text = claims.action + "\n" + claims.user + "\n" + claims.channel + "\n" +
                             std::to_string(claims.expiresAt) + "\n" + claims.nonce;
    const auto mac = Mac(secret, text);
    return kPrefix + Hex(reinterpret_cast<const unsigned char*>(text.data()), text.size()) + "." +
           Hex(mac.data(), mac.size());
}

std::optional<Claims> Verify(const std::string& secret, const std::string& token) {
    if (token.size() > 8192 || token.rfind(kPrefix, 0) != 0) return std::nullopt;
    const std::string rest = token.substr(3);
    // Hex holds no dot, so the first one ends the claims; a further dot lands in the MAC part and
    // fails in Unhex.
    const std::size_t dot = rest.find('.');
    if (dot == std::string::npos) return std::nullopt;
    const auto text = Unhex(rest.substr(0, dot));
    const auto mac = Unhex(rest.substr(dot + 1));
    if (!text || !mac) return std::nullopt;
    const auto expected = Mac(secret, *text);
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides.
    if (mac->size() != expected.size() ||
        CRYPTO_memcmp(mac->data(), expected.data(), expected.size()) != 0)
        return std::nullopt;
    // Five lines exactly.
    std::vector<std::string> lines;
    // Empty lines are kept, so a login token with its empty channel still splits into five.
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text->find('\n', start);
        lines.push_back(text->substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (lines.size() != 5) return std::nullopt;
    Claims claims{lines[0], lines[1], lines[2], 0, lines[4]};
    try {
        std::size_t used = 0;
        claims.expiresAt = std::stoll(lines[3], &used);
        // stoll stops at the first character that is no digit: "12x" gives 12 with used at 2 of 3,
        // and is refused. Empty or out-of-range numbers throw and end as nullopt too.
        if (used != lines[3].size()) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return claims;
}

std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string RandomHex(std::size_t bytes) {
    std::vector<unsigned char> data(bytes);
    if (RAND_bytes(data.data(), static_cast<int>(data.size())) != 1)
        throw std::runtime_error("no random bytes");
    return Hex(data.data(), data.size());
}

}  // namespace VoiceToken
