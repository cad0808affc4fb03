// Method ids, call bodies, argument tuples and the frames around them.
#include <gtest/gtest.h>

#include <string>

#include "protocol/HubFrames.h"
#include "protocol/ILocationHub.h"
#include "protocol/ProtocolStartup.h"
#include "protocol/Resolvers.h"

namespace {

using namespace TarnShared::Location;
using namespace StreamingHub;
using MessagePack::FromHex;
using MessagePack::MessagePackSerializer;
using MessagePack::ToHex;

// Pins the hub's wire contract by comparing literal hex with what the code writes and reads.
// Requests run from an argument value through MakeRequest to bytes; server frames run from hex
// through ClassifyServerFrame and the Read functions to fields. The options accessor runs
// InitializeProtocol before it takes the default options, and its static keeps the ones found on
// the first call, so a later change of the default would not reach these tests.
const MessagePack::MessagePackSerializerOptions& Options() {
    InitializeProtocol();
    static const auto options = MessagePackSerializer::DefaultOptions();
    return *options;
}

TEST(MethodIds, AreFnv1aOfTheNames) {
    struct Case {
        std::int32_t id;
        std::uint32_t hex;
    } cases[] = {
        {MethodIds::JoinAsync, 0xD4492763},
        {MethodIds::LeaveAsync, 0x518F8C84},
        {MethodIds::UpdateLocationAsync, 0x03AC9C25},
        {MethodIds::StokeAsync, 0x17BB0B85},
        {MethodIds::SkyStateAsync, 0xEC55451D},
        {MethodIds::ItemLocationAsync, 0x4F280107},
        {MethodIds::FaceAngleAsync, 0xE33F1729},
        {MethodIds::SendMessageAsync, 0xDC22EED2},
        {MethodIds::GetForceEjectPlayerId, 0x417486E3},
        {MethodIds::LightAsync, 0x31BD6461},
        {MethodIds::OnPlayerJoined, 0xAC2B8A10},
        {MethodIds::OnUpdateLocation, 0xAF8C6C2A},
        {MethodIds::OnPlayerLeft, 0x5C197930},
        {MethodIds::OnStoke, 0xFC2D74D4},
        {MethodIds::OnSkyState, 0xF1C9971E},
        {MethodIds::OnItemLocation, 0xBA9AF678},
        {MethodIds::OnFaceAngle, 0xC22A193C},
        {MethodIds::OnRecieveMessage, 0xA0901864},
        {MethodIds::OnLight, 0x83D0D9E4},
    };
    // The ids are signed and the table is unsigned, so the cast compares bit patterns: 0xD4492763
    // is the same 32 bits as -733403293.
    for (const auto& c : cases) EXPECT_EQ(static_cast<std::uint32_t>(c.id), c.hex);
    EXPECT_EQ(MethodIds::JoinAsync, -733403293);
    EXPECT_EQ(MethodIds::OnRecieveMessage, -1601169308);
    // The id is a hash of the exact spelling. Respelling the name that is hashed would change the
    // id, and a peer with the old id would no longer match it.
    EXPECT_NE(MethodId("OnReceiveMessage"), MethodIds::OnRecieveMessage);
}

TEST(CallBodies, RequestFramesHaveTheirExactBytes) {
    // The absent third text still takes its place in the array, as C0, so the tuple always has
    // three elements.
    const StringStringStringTuple join(std::string("Free"), std::string("Ann"), std::nullopt);
    EXPECT_EQ(ToHex(MessagePackSerializer::Serialize(join, Options())),
              "93 A4 46 72 65 65 A3 41 6E 6E C0");
    // 93 opens a frame of three: message id 01, method id, body. This method id is negative as an
    // int32, so it goes out as D2 and four bytes.
    EXPECT_EQ(ToHex(MakeRequest(1, MethodIds::JoinAsync, join, Options())),
              "93 01 D2 D4 49 27 63 93 A4 46 72 65 65 A3 41 6E 6E C0");
    // A positive method id takes the unsigned form CE instead. A call without arguments carries
    // nil as its body, not an empty array.
    EXPECT_EQ(ToHex(MakeRequest(1, MethodIds::LeaveAsync, MessagePack::Nil{}, Options())),
              "93 01 CE 51 8F 8C 84 C0");

    Location location;
    location.PlayerId = "p1";
    location.PositionX = 1.5f;
    location.PositionZ = -2;
    location.RotationY = 90;
    location.MoveSpeed = 1;
    location.Name = "Ann";
    location.Avatar = "Avatar_01";
    // A single argument is not wrapped in a tuple: the record's own array is the body.
    EXPECT_EQ(
        ToHex(MakeRequest(7, MethodIds::UpdateLocationAsync, location, Options())),
        "93 07 CE 03 AC 9C 25 " + ToHex(MessagePackSerializer::Serialize(location, Options())));
}

TEST(ArgumentTuples, ReadLeniently) {
    auto light = [](const char* hex) {
        return MessagePackSerializer::Deserialize<StringInt32Tuple>(FromHex(hex), Options());
    };
    // One element: the id, and mode 0. Three: the third is ignored.
    EXPECT_EQ(light("91 A2 70 31"), StringInt32Tuple(std::string("p1"), 0));
    // The ignored third element is a map of two pairs, so the reader has to step over all five of
    // its bytes.
    EXPECT_EQ(light("93 A2 70 31 02 82 01 02 03 04"), StringInt32Tuple(std::string("p1"), 2));
    EXPECT_EQ(light("90"), StringInt32Tuple());
    // Nil is no array.
    EXPECT_THROW(MessagePackSerializer::Deserialize<StringStringTuple>(FromHex("C0"), Options()),
                 std::exception);
    // Nil is refused as the whole tuple but accepted as an element, where it reads as an absent
    // text.
    EXPECT_EQ(
        MessagePackSerializer::Deserialize<StringStringTuple>(FromHex("92 C0 A2 68 69"), Options()),
        StringStringTuple(std::nullopt, std::string("hi")));
}

// Length alone settles arrays of two, three and four. Length five is shared by several kinds, so
// there the first element decides: 00, 7E or 7F.
TEST(Frames, AreClassifiedByLengthAndType) {
    struct Case {
        const char* hex;
        std::optional<ServerFrameKind> kind;
        const char* error;
    } cases[] = {
        {"92 CE AF 8C 6C 2A C0", ServerFrameKind::Broadcast, nullptr},
        {"93 01 CE 51 8F 8C 84 C0", ServerFrameKind::Response, nullptr},
        {"94 01 0D A1 64 C0", ServerFrameKind::ErrorResponse, nullptr},
        {"95 00 C0 C0 00 C0", ServerFrameKind::ClientResultRequest, nullptr},
        {"95 7E 01 02 C0 C0", ServerFrameKind::ClientHeartbeatAnswer, nullptr},
        {"95 7F 05 CD 03 E8 C0 C0", ServerFrameKind::ServerHeartbeat, nullptr},
        {"96 01 02 03 04 05 06", std::nullopt, "Unknown message format: ArrayLength = 6"},
        {"91 01", std::nullopt, "Unknown message format: ArrayLength = 1"},
        {"90", std::nullopt, "Unknown message format: ArrayLength = 0"},
        {"95 01 C0 C0 C0 C0", std::nullopt, "Unknown Type: 1"},
        {"95 CC 80 C0 C0 C0 C0", std::nullopt, "Unknown Type: 128"},
    };
    for (const auto& c : cases) {
        const auto bytes = FromHex(c.hex);
        if (c.kind) {
            EXPECT_EQ(ClassifyServerFrame(bytes), *c.kind) << c.hex;
            continue;
        }
        // The failure after the call is needed, since a frame that is wrongly accepted would
        // otherwise pass unnoticed. Only HubFrameException is caught, so an error of another type
        // also fails the test.
        try {
            ClassifyServerFrame(bytes);
            ADD_FAILURE() << c.hex << " was classified";
        } catch (const HubFrameException& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    // Not an array at all, or a typed frame whose type is not a byte: a MessagePack error.
    EXPECT_THROW(ClassifyServerFrame(FromHex("C0")),
                 MessagePack::MessagePackSerializationException);
    // D0 FF is -1, which is no byte. It fails while the type is being read, unlike CC 80 above,
    // which reads as 128 and is then refused as unknown.
    EXPECT_THROW(ClassifyServerFrame(FromHex("95 D0 FF C0 C0 C0 C0")),
                 MessagePack::MessagePackSerializationException);
    EXPECT_THROW(ClassifyServerFrame({}), MessagePack::MessagePackSerializationException);
}

TEST(Frames, HeartbeatAnswerEchoesTheServersValues) {
    const auto heartbeat = ReadHeartbeat(FromHex("95 7F 05 CD 03 E8 C0 C0"));
    EXPECT_EQ(heartbeat.sequence, 5);
    EXPECT_EQ(heartbeat.timestamp, 1000);
    // The answer has four elements where the server's frame has five: 7F, the sequence, the
    // timestamp and a closing nil.
    EXPECT_EQ(ToHex(MakeHeartbeatAnswer(heartbeat.sequence, heartbeat.timestamp)),
              "94 7F 05 CD 03 E8 C0");
    // A real timestamp (milliseconds since 1970) takes the 64-bit form.
    EXPECT_EQ(ToHex(MakeHeartbeatAnswer(-2, 1735689600000)),
              "94 7F FE CF 00 00 01 94 1F 29 7C 00 C0");
}

TEST(Frames, ErrorResponseAndResponseElements) {
    const auto error = ReadErrorResponse(FromHex("94 03 0D A4 64 65 74 6C A3 6D 73 67"));
    EXPECT_EQ(error.messageId, 3);
    EXPECT_EQ(error.statusCode, 13);
    EXPECT_EQ(error.detail, std::optional<std::string>("detl"));
    EXPECT_EQ(error.message, std::optional<std::string>("msg"));
    // The frame needs a name of its own: a temporary would be gone before the body is compared
    // below.
    const auto frame = FromHex("93 02 CE 51 8F 8C 84 C0");
    const auto response = ReadResponse(frame);  // the body is a view into the frame
    EXPECT_EQ(response.messageId, 2);
    EXPECT_EQ(response.methodId, MethodIds::LeaveAsync);
    EXPECT_EQ(ToHex(response.body), "C0");
    EXPECT_THROW(ReadResponse(FromHex("93 02 CE 51 8F 8C 84")), std::exception);  // no body
}

}  // namespace
