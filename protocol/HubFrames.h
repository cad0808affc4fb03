#pragma once
// The frames of a hub connection. Every gRPC message carries one frame: a MessagePack array whose
// length (and, for typed frames, whose first element) tells its kind. Both our client and our
// room server build and read frames here.
//
// Client to server: request [message id, method id, body], fire-and-forget [method id, body],
// client heartbeat [0x7E, sequence, client time, nil], answer to a server heartbeat
// [0x7F, sequence, server time, nil].
// Server to client: broadcast [method id, body], response [message id, method id, body], error
// response [message id, status code, detail, message], typed frames of five elements: client-
// result request [0x00, nil, request id, method id, body], answer to a client heartbeat
// [0x7E, sequence, client time, nil, nil], server heartbeat [0x7F, sequence, server time, nil,
// metadata].
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "protocol/Formatters.h"
#include "protocol/MessagePack.h"

namespace StreamingHub {

using MessagePack::Bytes;
using MessagePack::ByteSpan;

inline constexpr std::uint8_t kClientResultRequestType = 0x00;
inline constexpr std::uint8_t kClientHeartbeatType = 0x7E;
inline constexpr std::uint8_t kServerHeartbeatType = 0x7F;

// A frame that cannot be classified.
class HubFrameException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class ServerFrameKind {
    Broadcast,
    Response,
    ErrorResponse,
    ClientResultRequest,
    ClientHeartbeatAnswer,
    ServerHeartbeat,
};

enum class ClientFrameKind { Request, FireAndForget, ClientHeartbeat, ServerHeartbeatAnswer };

// Reads the array header (and the type of a typed frame). Throws HubFrameException with
// "Unknown message format: ArrayLength = N" or "Unknown Type: N", or a MessagePack error.
ServerFrameKind ClassifyServerFrame(ByteSpan frame);
ClientFrameKind ClassifyClientFrame(ByteSpan frame);

struct BroadcastFrame {
    std::int32_t methodId;
    ByteSpan body;
};
struct ResponseFrame {
    std::int32_t messageId;
    std::int32_t methodId;
    ByteSpan body;
};
struct ErrorResponseFrame {
    std::int32_t messageId;
    std::int32_t statusCode;
    std::optional<std::string> detail;
    std::optional<std::string> message;
};
struct HeartbeatFrame {
    std::int16_t sequence;
    std::int64_t timestamp;
    ByteSpan metadata;  // server heartbeats only; passed on unread
};
struct RequestFrame {
    std::int32_t messageId;  // 0 for fire-and-forget
    std::int32_t methodId;
    ByteSpan body;
};

// Readers of a whole frame of a known kind. Bodies are views into the frame: the frame's bytes
// must outlive them.
BroadcastFrame ReadBroadcast(ByteSpan frame);
ResponseFrame ReadResponse(ByteSpan frame);
ErrorResponseFrame ReadErrorResponse(ByteSpan frame);
HeartbeatFrame ReadHeartbeat(ByteSpan frame);  // any heartbeat or heartbeat answer
RequestFrame ReadRequest(ByteSpan frame);
RequestFrame ReadFireAndForget(ByteSpan frame);
// The method id of a client-result request (its request id is not read).
std::int32_t ReadClientResultMethodId(ByteSpan frame);

// Writers. The body is one encoded MessagePack value.
Bytes MakeRequest(std::int32_t messageId, std::int32_t methodId, ByteSpan body);
Bytes MakeFireAndForget(std::int32_t methodId, ByteSpan body);
Bytes MakeHeartbeatAnswer(std::int16_t sequence, std::int64_t serverTimestamp);
Bytes MakeClientHeartbeat(std::int16_t sequence, std::int64_t clientTimestamp);
Bytes MakeBroadcast(std::int32_t methodId, ByteSpan body);
Bytes MakeResponse(std::int32_t messageId, std::int32_t methodId, ByteSpan body);
Bytes MakeErrorResponse(std::int32_t messageId, std::int32_t statusCode,
                        const std::optional<std::string>& detail,
                        const std::optional<std::string>& message);
Bytes MakeServerHeartbeat(std::int16_t sequence, std::int64_t serverTimestamp);
Bytes MakeClientHeartbeatAnswer(std::int16_t sequence, std::int64_t clientTimestamp);

// A request frame with its body encoded in place, through the options' formatters.
template <typename T>
Bytes MakeRequest(std::int32_t messageId, std::int32_t methodId, const T& value,
                  const MessagePack::MessagePackSerializerOptions& options) {
    Bytes out;
    out.reserve(96);
    MessagePack::MessagePackWriter writer(out);
    writer.WriteArrayHeader(3);
    writer.Write(messageId);
    writer.Write(methodId);
    MessagePack::MessagePackSerializer::Serialize(writer, value, options);
    return out;
}

template <typename T>
Bytes MakeFireAndForget(std::int32_t methodId, const T& value,
                        const MessagePack::MessagePackSerializerOptions& options) {
    Bytes out;
    out.reserve(96);
    MessagePack::MessagePackWriter writer(out);
    writer.WriteArrayHeader(2);
    writer.Write(methodId);
    MessagePack::MessagePackSerializer::Serialize(writer, value, options);
    return out;
}

}  // namespace StreamingHub
