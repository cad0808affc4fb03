#pragma once
// The voice service's messages, one per gRPC message on the /VoiceService/Connect stream, shared
// by the voice server and the client layer. Plain bytes in, records out: a reader checks every
// length against the bytes left and throws VoiceWire::FormatError on anything malformed.
//
// Layout: one type byte, then the type's fields in order; integers little-endian, texts as a
// 16-bit length and UTF-8 bytes, floats as IEEE-754 single precision.
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace VoiceWire {

using Bytes = std::vector<std::uint8_t>;

struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Type : std::uint8_t {
    // client to server
    SignIn = 1,    // requestId, user, displayName, token
    SignOut = 2,   // requestId
    Join = 3,      // requestId, channel, positional, properties, token
    LeaveAll = 4,  // requestId
    Transmit = 5,  // channel (empty: transmit into none)
    Position = 6,  // channel, position, forward
    Audio = 7,  // sequence, opus (client: what it transmits; server: with channel, user, position)
    // server to client
    Reply = 64,               // requestId, ok, error
    ParticipantAdded = 65,    // channel, user
    ParticipantRemoved = 66,  // channel, user
};

enum class FadeModel : std::uint8_t { None = 0, InverseByDistance = 1, LinearByDistance = 2 };

// Opus never makes a packet larger than this (RFC 6716, 3.4).
constexpr std::size_t kMaxOpusBytes = 1275;
// Addresses, names and tokens are short; anything longer is refused.
constexpr std::size_t kMaxTextBytes = 2048;
// No avatar stands farther from the origin than this; a larger coordinate is not a position.
constexpr float kMaxCoordinate = 1.0e6f;

struct Message {
    Type type = Type::Reply;
    std::uint32_t requestId = 0;
    std::string user;
    std::string displayName;
    std::string channel;
    std::string token;
    std::string error;
    bool ok = false;
    bool positional = false;
    float audibleDistance = 0;
    float conversationalDistance = 0;
    float fadeIntensity = 0;
    FadeModel fadeModel = FadeModel::None;
    bool hasPosition = false;
    std::array<float, 3> position{};
    std::array<float, 3> forward{};
    std::uint32_t sequence = 0;
    Bytes opus;
};

Bytes Encode(const Message& message);
// Throws FormatError for a message that is cut short, too long, of an unknown type, with an
// oversized text or Opus payload, or with a non-finite or absurd position.
Message Decode(std::span<const std::uint8_t> bytes);

// A position any listener can use: finite and within kMaxCoordinate.
bool IsUsablePosition(const std::array<float, 3>& p);

}  // namespace VoiceWire
