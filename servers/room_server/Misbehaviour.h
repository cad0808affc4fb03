#pragma once
// Ways the room server can misbehave, for tests of the client's failure handling.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/MessagePack.h"

namespace RoomServer {

using MessagePack::Bytes;

struct ErrorReply {
    std::int32_t statusCode = 13;  // Internal
    std::optional<std::string> detail;
    std::optional<std::string> message;
};

struct Misbehaviour {
    bool noVersionHeader = false;
    std::optional<std::string> versionValue;     // sent instead of "2"
    std::map<std::int32_t, ErrorReply> errorOn;  // method id: answered with this error response
    // Method id: raw frames sent to the caller just before that call's response.
    std::map<std::int32_t, std::vector<Bytes>> framesBefore;
    std::optional<std::int32_t> endStreamOn;  // method id: the caller's stream ends, unanswered
    bool includeSelfInExisting = false;       // the joiner's own id among the existing players
};

}  // namespace RoomServer
