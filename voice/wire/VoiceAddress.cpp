/*
 * Builds and parses the text addresses of users and channels, shaped as prefix, issuer, slash,
 * name, at sign, domain. Each part is percent-escaped on its own, so a slash or at sign inside a
 * name cannot be mistaken for a separator. Parsing undoes this and then rebuilds the address to
 * compare it with the input, so the escaping and building code also defines what is accepted.
 */
#include "voice/wire/VoiceAddress.h"

namespace VoiceWire {
namespace {

constexpr const char* kUserPrefix = "hvx:user/";
constexpr const char* kChannelPrefix = "hvx:channel/";

// Explicit ASCII ranges keep the result independent of the locale; bytes of 128 and above are not
// in the set.
bool Safe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower-case hex is not the canonical spelling
}

std::optional<std::string> Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must be present: "%4" has size 2, so 0 + 2 >= 2 rejects it, while "%41"
            // passes.
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (Safe(static_cast<unsigned char>(c))) {
            out.push_back(c);
        } else {
            // A raw character that should have been escaped is refused. This also catches a second
            // separator: in "a/b@c@d" the domain part is "c@d", and its at sign fails here.
            return std::nullopt;
        }
    }
    return out;
}

std::string Build(const char* prefix, const std::string& issuer, const std::string& domain,
                  const std::string& name) {
    // The name comes before the domain here, unlike in the parameter list: issuer "a", domain "b",
    // name "c d" give "a/c%20d@b" after the prefix.
    return prefix + EscapeAddressPart(issuer) + "/" + EscapeAddressPart(name) + "@" +
           EscapeAddressPart(domain);
}

}  // namespace

std::string EscapeAddressPart(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned so that the shift below gives an index from 0 to 15 even for bytes above
    // 127; byte 0xC3 becomes "%C3".
    for (unsigned char c : text) {
        if (Safe(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string UserAddress(const std::string& issuer, const std::string& domain,
                        const std::string& name) {
    return Build(kUserPrefix, issuer, domain, name);
}

std::string ChannelAddress(const std::string& issuer, const std::string& domain,
                           const std::string& name) {
    return Build(kChannelPrefix, issuer, domain, name);
}

std::optional<Address> ParseAddress(const std::string& address) {
    Address parsed;
    std::string rest;
    if (address.rfind(kUserPrefix, 0) == 0) {
        parsed.kind = AddressKind::User;
        rest = address.substr(std::char_traits<char>::length(kUserPrefix));
    } else if (address.rfind(kChannelPrefix, 0) == 0) {
        parsed.kind = AddressKind::Channel;
        rest = address.substr(std::char_traits<char>::length(kChannelPrefix));
    } else {
        return std::nullopt;
    }
    const std::size_t slash = rest.find('/');
    const std::size_t at = rest.find('@');
    // An at sign before the slash would make the name's length below wrap around. Empty parts are
    // accepted: "/@" yields three empty strings.
    if (slash == std::string::npos || at == std::string::npos || at < slash) return std::nullopt;
    auto issuer = Unescape(rest.substr(0, slash));
    auto name = Unescape(rest.substr(slash + 1, at - slash - 1));
    auto domain = Unescape(rest.substr(at + 1));
    if (!issuer || !name || !domain) return std::nullopt;
    parsed.issuer = std::move(*issuer);
    parsed.name = std::move(*name);
    parsed.domain = std::move(*domain);
    // Only the one spelling Build makes: "%41" for "A" would let two texts name one user.
    if (Build(parsed.kind == AddressKind::User ? kUserPrefix : kChannelPrefix, parsed.issuer,
              parsed.domain, parsed.name) != address)
        return std::nullopt;
    return parsed;
}

}  // namespace VoiceWire
