// Arbitrary bytes into the frame classifiers, the frame readers and every body decoder. Nothing
// may crash; a record that decodes must encode to bytes that decode to the same encoding.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "protocol/HubFrames.h"
#include "protocol/ILocationHub.h"
#include "protocol/Resolvers.h"

namespace {

using namespace TarnShared::Location;
using MessagePack::ByteSpan;
using MessagePack::MessagePackSerializer;

const MessagePack::MessagePackSerializerOptions& Options() { return *HubSerializerOptions(); }

// Compares the two encodings, not the values or the input. The input may spell a value in a longer
// form than the serializer writes, and a NaN would differ from itself, while its bytes can be
// compared. std::abort is not an exception, so the catch below does not hide a mismatch.
template <typename T>
void Body(ByteSpan body) {
    try {
        const T value = MessagePackSerializer::Deserialize<T>(body, Options());
        const auto once = MessagePackSerializer::Serialize(value, Options());
        const auto twice = MessagePackSerializer::Serialize(
            MessagePackSerializer::Deserialize<T>(once, Options()), Options());
        if (once != twice) std::abort();
    } catch (const std::exception&) {
    }
}

// Tries the same bytes as every type. Each Body catches its own exceptions, so a rejection by one
// does not keep the rest from running.
void Bodies(ByteSpan body) {
    Body<Location>(body);
    Body<FaceAngle>(body);
    Body<ItemLocation>(body);
    Body<JoinResultPtr>(body);
    Body<StringOrAbsent>(body);
    Body<float>(body);
    Body<std::int32_t>(body);
    Body<MessagePack::Nil>(body);
    Body<StringInt32Tuple>(body);
    Body<StringStringTuple>(body);
    Body<StringStringStringTuple>(body);
}

// Wraps each direction separately, so bytes refused as a server frame are still tried as a client
// frame.
template <typename F>
void Try(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan frame(data, size);
    Try([&] {
        // The kind picks the reader, because each reader expects its own frame layout.
        switch (StreamingHub::ClassifyServerFrame(frame)) {
            case StreamingHub::ServerFrameKind::Broadcast:
                Bodies(StreamingHub::ReadBroadcast(frame).body);
                break;
            case StreamingHub::ServerFrameKind::Response:
                Bodies(StreamingHub::ReadResponse(frame).body);
                break;
            case StreamingHub::ServerFrameKind::ErrorResponse:
                // The result is dropped; the call only has to return or throw.
                StreamingHub::ReadErrorResponse(frame);
                break;
            case StreamingHub::ServerFrameKind::ClientResultRequest:
                StreamingHub::ReadClientResultMethodId(frame);
                break;
            case StreamingHub::ServerFrameKind::ClientHeartbeatAnswer:
            case StreamingHub::ServerFrameKind::ServerHeartbeat:
                StreamingHub::ReadHeartbeat(frame);
                break;
        }
    });
    Try([&] {
        switch (StreamingHub::ClassifyClientFrame(frame)) {
            case StreamingHub::ClientFrameKind::Request:
                Bodies(StreamingHub::ReadRequest(frame).body);
                break;
            case StreamingHub::ClientFrameKind::FireAndForget:
                Bodies(StreamingHub::ReadFireAndForget(frame).body);
                break;
            case StreamingHub::ClientFrameKind::ClientHeartbeat:
            case StreamingHub::ClientFrameKind::ServerHeartbeatAnswer:
                StreamingHub::ReadHeartbeat(frame);
                break;
        }
    });
    // The whole input also serves as a bare body, so the decoders are reached even when no frame
    // header is valid.
    Bodies(frame);
    return 0;
}
