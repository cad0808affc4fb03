#pragma once
// Addresses of users and channels on the voice service:
//   user     hvx:user/ISSUER/NAME@DOMAIN
//   channel  hvx:channel/ISSUER/NAME@DOMAIN
// Every byte of ISSUER, NAME and DOMAIN outside A-Z a-z 0-9 "-" "_" "." "~" is written as "%XX"
// (upper-case hex), so "/", "@" and "%" never appear unescaped inside a part and any name the
// room server hands out (player and room ids) makes exactly one address.
#include <optional>
#include <string>

namespace VoiceWire {

enum class AddressKind { User, Channel };

struct Address {
    AddressKind kind = AddressKind::User;
    std::string issuer;
    std::string name;
    std::string domain;
};

std::string EscapeAddressPart(const std::string& text);
std::string UserAddress(const std::string& issuer, const std::string& domain,
                        const std::string& name);
std::string ChannelAddress(const std::string& issuer, const std::string& domain,
                           const std::string& name);
// The parts of an address in the form above (unescaped); nullopt for anything else, including
// an address that is not in its one canonical spelling.
std::optional<Address> ParseAddress(const std::string& address);

}  // namespace VoiceWire
