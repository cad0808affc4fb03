/*
 * Turns hub frames into structs and back, working on bytes alone and keeping no state. A receiver
 * first classifies a frame for the direction it came from, then passes the same whole frame to the
 * reader of that kind; each reader starts again from the array header. The writers share one
 * helper that puts down the header and lets a lambda add the elements. The element order in a
 * writer and its reader must stay the same, since no field names travel with the data.
 */
#include "protocol/HubFrames.h"

namespace StreamingHub {

using MessagePack::MessagePackReader;
using MessagePack::MessagePackWriter;

namespace {

// Being noreturn, this and UnknownType let the classifiers' switches end in a call without a
// return value or a break.
[[noreturn]] void UnknownLength(std::uint32_t length) {
    throw HubFrameException("Unknown message format: ArrayLength = " + std::to_string(length));
}

[[noreturn]] void UnknownType(std::uint8_t type) {
    throw HubFrameException("Unknown Type: " + std::to_string(type));
}

// Consumes the header, leaving the reader on the first element.
void ExpectLength(MessagePackReader& reader, std::uint32_t expected) {
    const std::uint32_t length = reader.ReadArrayHeader();
    if (length != expected) UnknownLength(length);
}

// The rest of the frame from the reader's position: the last element, read later.
ByteSpan Rest(MessagePackReader& reader) {
    const ByteSpan rest = reader.Remaining();
    // An empty rest means the array promised a body that the bytes do not hold. The check is for
    // presence only; the body is not decoded here.
    if (rest.empty()) throw MessagePack::MessagePackSerializationException("Frame has no body.");
    return rest;
}

}  // namespace

// Lengths 2 to 4 settle the kind alone; at 5 the first element decides. Bytes starting 0x95 0x7F
// are an array of five with type 0x7F, hence a server heartbeat.
ServerFrameKind ClassifyServerFrame(ByteSpan frame) {
    MessagePackReader reader(frame);
    const std::uint32_t length = reader.ReadArrayHeader();
    switch (length) {
        case 2:
            return ServerFrameKind::Broadcast;
        case 3:
            return ServerFrameKind::Response;
        case 4:
            return ServerFrameKind::ErrorResponse;
        case 5: {
            const std::uint8_t type = reader.ReadByte();
            switch (type) {
                case kClientResultRequestType:
                    return ServerFrameKind::ClientResultRequest;
                case kClientHeartbeatType:
                    return ServerFrameKind::ClientHeartbeatAnswer;
                case kServerHeartbeatType:
                    return ServerFrameKind::ServerHeartbeat;
                default:
                    UnknownType(type);
            }
        }
        default:
            UnknownLength(length);
    }
}

// The lengths mean different things in this direction: four elements are a heartbeat here but an
// error response from the server, so the two classifiers cannot stand in for each other.
ClientFrameKind ClassifyClientFrame(ByteSpan frame) {
    MessagePackReader reader(frame);
    const std::uint32_t length = reader.ReadArrayHeader();
    switch (length) {
        case 2:
            return ClientFrameKind::FireAndForget;
        case 3:
            return ClientFrameKind::Request;
        case 4: {
            const std::uint8_t type = reader.ReadByte();
            switch (type) {
                case kClientHeartbeatType:
                    return ClientFrameKind::ClientHeartbeat;
                case kServerHeartbeatType:
                    return ClientFrameKind::ServerHeartbeatAnswer;
                default:
                    UnknownType(type);
            }
        }
        default:
            UnknownLength(length);
    }
}

BroadcastFrame ReadBroadcast(ByteSpan frame) {
    MessagePackReader reader(frame);
    ExpectLength(reader, 2);
    BroadcastFrame result{};
    result.methodId = reader.ReadInt32();
    result.body = Rest(reader);
    return result;
}

ResponseFrame ReadResponse(ByteSpan frame) {
    MessagePackReader reader(frame);
    ExpectLength(reader, 3);
    ResponseFrame result{};
    result.messageId = reader.ReadInt32();
    result.methodId = reader.ReadInt32();
    result.body = Rest(reader);
    return result;
}

ErrorResponseFrame ReadErrorResponse(ByteSpan frame) {
    MessagePackReader reader(frame);
    ExpectLength(reader, 4);
    ErrorResponseFrame result{};
    result.messageId = reader.ReadInt32();
    // Kept as the plain number from the wire; a value outside the gRPC codes passes through
    // unchanged.
    result.statusCode = reader.ReadInt32();
    result.detail = reader.ReadString();
    result.message = reader.ReadString();
    return result;
}

HeartbeatFrame ReadHeartbeat(ByteSpan frame) {
    MessagePackReader reader(frame);
    const std::uint32_t length = reader.ReadArrayHeader();
    // Four elements come from a client, five from the server; both begin with type, sequence and
    // time.
    if (length != 4 && length != 5) UnknownLength(length);
    // The type is dropped, so the caller must know from the classifier whose heartbeat this is.
    reader.ReadByte();
    HeartbeatFrame result{};
    result.sequence = reader.ReadInt16();
    result.timestamp = reader.ReadInt64();
    if (length == 5) {
        reader.Skip();  // nil
        // Marks where the fifth element begins; skipping it then gives its encoded extent without
        // decoding it. A nil there yields its encoded byte, whereas a four-element frame leaves
        // metadata empty.
        const std::size_t start = reader.Position();
        reader.Skip();
        result.metadata = reader.Consumed(start);
    }
    return result;
}

RequestFrame ReadRequest(ByteSpan frame) {
    MessagePackReader reader(frame);
    ExpectLength(reader, 3);
    RequestFrame result{};
    result.messageId = reader.ReadInt32();
    result.methodId = reader.ReadInt32();
    result.body = Rest(reader);
    return result;
}

RequestFrame ReadFireAndForget(ByteSpan frame) {
    MessagePackReader reader(frame);
    ExpectLength(reader, 2);
    // Value-initialised, so messageId stays 0, as no id is on the wire.
    RequestFrame result{};
    result.methodId = reader.ReadInt32();
    result.body = Rest(reader);
    return result;
}

std::int32_t ReadClientResultMethodId(ByteSpan frame) {
    MessagePackReader reader(frame);
    ExpectLength(reader, 5);
    reader.ReadByte();
    reader.Skip();  // nil
    reader.Skip();  // request id
    return reader.ReadInt32();
}

namespace {
// The length must equal the number of values that fill writes, with a raw body counting as one;
// nothing checks this. The reserve covers small frames in one allocation: a request's header and
// two ids take at most 1 + 5 + 5 = 11 bytes, leaving 21 for the body.
Bytes Frame(std::uint32_t length, auto&& fill) {
    Bytes out;
    out.reserve(32);
    MessagePackWriter writer(out);
    writer.WriteArrayHeader(length);
    fill(writer);
    return out;
}
}  // namespace

Bytes MakeRequest(std::int32_t messageId, std::int32_t methodId, ByteSpan body) {
    return Frame(3, [&](MessagePackWriter& w) {
        w.Write(messageId);
        w.Write(methodId);
        w.WriteRaw(body);
    });
}

Bytes MakeFireAndForget(std::int32_t methodId, ByteSpan body) {
    return Frame(2, [&](MessagePackWriter& w) {
        w.Write(methodId);
        w.WriteRaw(body);
    });
}

// Sends back the sequence and time of the server's heartbeat. The type is the same as in that
// heartbeat; the length of four instead of five marks it as the answer.
Bytes MakeHeartbeatAnswer(std::int16_t sequence, std::int64_t serverTimestamp) {
    return Frame(4, [&](MessagePackWriter& w) {
        w.Write(kServerHeartbeatType);
        w.Write(sequence);
        w.Write(serverTimestamp);
        w.WriteNil();
    });
}

Bytes MakeClientHeartbeat(std::int16_t sequence, std::int64_t clientTimestamp) {
    return Frame(4, [&](MessagePackWriter& w) {
        w.Write(kClientHeartbeatType);
        w.Write(sequence);
        w.Write(clientTimestamp);
        w.WriteNil();
    });
}

Bytes MakeBroadcast(std::int32_t methodId, ByteSpan body) {
    return Frame(2, [&](MessagePackWriter& w) {
        w.Write(methodId);
        w.WriteRaw(body);
    });
}

// Same layout as a request. The message id has to be the request's own, since that is what the
// client finds the waiting call by.
Bytes MakeResponse(std::int32_t messageId, std::int32_t methodId, ByteSpan body) {
    return Frame(3, [&](MessagePackWriter& w) {
        w.Write(messageId);
        w.Write(methodId);
        w.WriteRaw(body);
    });
}

Bytes MakeErrorResponse(std::int32_t messageId, std::int32_t statusCode,
                        const std::optional<std::string>& detail,
                        const std::optional<std::string>& message) {
    // The header promises four elements, so an absent detail or message must still take up its
    // place.
    return Frame(4, [&](MessagePackWriter& w) {
        w.Write(messageId);
        w.Write(statusCode);
        w.Write(detail);
        w.Write(message);
    });
}

Bytes MakeServerHeartbeat(std::int16_t sequence, std::int64_t serverTimestamp) {
    return Frame(5, [&](MessagePackWriter& w) {
        w.Write(kServerHeartbeatType);
        w.Write(sequence);
        w.Write(serverTimestamp);
        w.WriteNil();
        // The metadata slot, sent as nil; ReadHeartbeat needs it present because it skips over a
        // fifth element.
        w.WriteNil();
    });
}

Bytes MakeClientHeartbeatAnswer(std::int16_t sequence, std::int64_t clientTimestamp) {
    return Frame(5, [&](MessagePackWriter& w) {
        // Differs from a server heartbeat in this type byte alone, which is what
        // ClassifyServerFrame tells them apart by.
        w.Write(kClientHeartbeatType);
        w.Write(sequence);
        w.Write(clientTimestamp);
        w.WriteNil();
        w.WriteNil();
    });
}

}  // namespace StreamingHub
