// The records' MessagePack bytes and the readers' leniency.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "protocol/ILocationHub.h"
#include "protocol/ProtocolStartup.h"
#include "protocol/Resolvers.h"
#include "test_waits.h"

namespace {

using namespace TarnShared::Location;
using MessagePack::Bytes;
using MessagePack::FromHex;
using MessagePack::MessagePackSerializer;
using MessagePack::ToHex;

const MessagePack::MessagePackSerializerOptions& Options() {
    InitializeProtocol();
    static const auto options = MessagePackSerializer::DefaultOptions();
    return *options;
}

template <typename T>
std::string Hex(const T& value) {
    return ToHex(MessagePackSerializer::Serialize(value, Options()));
}

template <typename T>
T Read(const std::string& hex) {
    const Bytes bytes = FromHex(hex);
    return MessagePackSerializer::Deserialize<T>(bytes, Options());
}

template <typename T>
std::string ReadError(const std::string& hex) {
    return hollowfen::test::ErrorOf([&] { Read<T>(hex); });
}

Location SampleLocation() {
    Location l;
    l.PlayerId = "p1";
    l.PositionX = 1.5f;
    l.PositionY = 0;
    l.PositionZ = -2;
    l.RotationY = 90;
    l.MoveSpeed = 1;
    l.Name = "Ann";
    l.Avatar = "Avatar_01";
    return l;
}

constexpr const char* kSampleLocationHex =
    "9A A2 70 31 CA 3F C0 00 00 CA 00 00 00 00 CA C0 00 00 00 CA 00 00 00 00 CA 42 B4 00 00 CA 00 "
    "00 00 00 CA 3F 80 00 00 A3 41 6E 6E A9 41 76 61 74 61 72 5F 30 31";

TEST(RecordBytes, WorkedExamplesEncodeAndDecode) {
    EXPECT_EQ(Hex(SampleLocation()), kSampleLocationHex);
    EXPECT_EQ(FromHex(kSampleLocationHex).size(), 53u);
    EXPECT_EQ(Read<Location>(kSampleLocationHex), SampleLocation());

    FaceAngle angle{"p1", 30, -10};
    EXPECT_EQ(Hex(angle), "93 A2 70 31 CA 41 F0 00 00 CA C1 20 00 00");
    EXPECT_EQ(Read<FaceAngle>(Hex(angle)), angle);

    auto join = std::make_shared<JoinResult>();
    join->PlayerId = "p1";
    join->RoomId = "r1";
    EXPECT_EQ(Hex(JoinResultPtr(join)), "96 90 90 A2 70 31 A2 72 31 01 CA 3E 99 99 9A");
    EXPECT_EQ(*Read<JoinResultPtr>(Hex(JoinResultPtr(join))), *join);
    EXPECT_EQ(Hex(JoinResultPtr()), "C0");
}

TEST(RecordBytes, NewRecordsHoldTheirDefaults) {
    EXPECT_EQ(Hex(Location{}),
              "9A C0 CA 00 00 00 00 CA 00 00 00 00 CA 00 00 00 00 CA 00 00 00 00 CA 00 00 00 00 CA "
              "00 00 00 00 CA 00 00 00 00 C0 C0");
    EXPECT_EQ(Hex(ItemLocation{}),
              "99 C0 CA 00 00 00 00 CA 00 00 00 00 CA 00 00 00 00 CA 00 00 00 00 CA 00 00 00 00 CA "
              "00 00 00 00 C0 00");
    // A new JoinResult: empty lists and ids, noon, flame 0.3 (bits 0x3E99999A).
    EXPECT_EQ(Hex(std::make_shared<JoinResult>()), "96 90 90 A0 A0 01 CA 3E 99 99 9A");
}

// The int32 field (ItemLocation.State) always takes the shortest form.
TEST(RecordBytes, IntegersTakeTheShortestForm) {
    struct Case {
        std::int32_t value;
        const char* hex;
    } cases[] = {
        {0, "00"},
        {127, "7F"},
        {128, "CC 80"},
        {255, "CC FF"},
        {256, "CD 01 00"},
        {300, "CD 01 2C"},
        {65535, "CD FF FF"},
        {65536, "CE 00 01 00 00"},
        {-1, "FF"},
        {-32, "E0"},
        {-33, "D0 DF"},
        {-128, "D0 80"},
        {-129, "D1 FF 7F"},
        {-32768, "D1 80 00"},
        {-32769, "D2 FF FF 7F FF"},
        {std::numeric_limits<std::int32_t>::max(), "CE 7F FF FF FF"},
    };
    for (const auto& c : cases) {
        ItemLocation item;
        item.State = c.value;
        const std::string hex = Hex(item);
        EXPECT_EQ(hex.substr(hex.size() - std::string(c.hex).size()), c.hex) << c.value;
        EXPECT_EQ(Read<ItemLocation>(hex).State, c.value) << c.value;
    }
}

TEST(RecordBytes, FloatsAreAlwaysFloat32) {
    // An integral float stays 0xCA, never an integer; NaN and infinities too.
    EXPECT_EQ(Hex(90.0f), "CA 42 B4 00 00");
    EXPECT_EQ(Hex(0.0f), "CA 00 00 00 00");
    EXPECT_EQ(Hex(-0.0f), "CA 80 00 00 00");
    EXPECT_EQ(Hex(std::numeric_limits<float>::infinity()), "CA 7F 80 00 00");
}

TEST(RecordBytes, StringsTakeTheShortestHeaderAndAbsentIsNil) {
    struct Case {
        std::size_t length;
        const char* header;
    } cases[] = {{0, "A0"},
                 {31, "BF"},
                 {32, "D9 20"},
                 {255, "D9 FF"},
                 {256, "DA 01 00"},
                 {65535, "DA FF FF"},
                 {65536, "DB 00 01 00 00"}};
    for (const auto& c : cases) {
        const std::optional<std::string> text(std::string(c.length, 'x'));
        const Bytes bytes = MessagePackSerializer::Serialize(text, Options());
        const std::string header(c.header);
        EXPECT_EQ(ToHex(bytes).substr(0, header.size()), header) << c.length;
        EXPECT_EQ(bytes.size(), c.length + (header.size() + 1) / 3) << c.length;
        EXPECT_EQ(MessagePackSerializer::Deserialize<std::optional<std::string>>(bytes, Options()),
                  text);
    }
    // Absent and empty differ, both ways.
    Location absent, empty;
    empty.Name = "";
    EXPECT_EQ(Hex(absent).substr(Hex(absent).size() - 5), "C0 C0");
    EXPECT_EQ(Hex(empty).substr(Hex(empty).size() - 5), "A0 C0");
    EXPECT_FALSE(Read<Location>(Hex(absent)).Name.has_value());
    EXPECT_EQ(Read<Location>(Hex(empty)).Name, std::optional<std::string>(""));
    // Non-ASCII text is UTF-8 bytes under a byte-length header.
    EXPECT_EQ(Hex(std::optional<std::string>("火")), "A3 E7 81 AB");
}

TEST(RecordReaders, ExtraAndMissingElements) {
    // 12 elements: the last two (a map and a nested array) are skipped.
    Location twelve = Read<Location>(std::string(kSampleLocationHex).replace(0, 2, "9C") +
                                     " 81 A1 6B 92 01 C0 93 90 80 C3");
    EXPECT_EQ(twelve, SampleLocation());

    // 3 elements: id and two floats; the rest keep their new values.
    Location three = Read<Location>("93 A2 70 31 CA 3F C0 00 00 05");
    EXPECT_EQ(three.PlayerId, std::optional<std::string>("p1"));
    EXPECT_EQ(three.PositionX, 1.5f);
    EXPECT_EQ(three.PositionY, 5.0f);
    EXPECT_EQ(three.PositionZ, 0.0f);
    EXPECT_EQ(three.MoveSpeed, 0.0f);
    EXPECT_FALSE(three.Name.has_value());
    EXPECT_FALSE(three.Avatar.has_value());

    // An empty array as ItemLocation: absent strings, State 0 (Pickup).
    EXPECT_EQ(Read<ItemLocation>("90"), ItemLocation{});
    EXPECT_EQ(Read<FaceAngle>("DC 00 00"), FaceAngle{});  // any array form
}

TEST(RecordReaders, NilIsAnErrorForValueRecordsAndAbsentForJoinResult) {
    const std::string text = "typecode is null, struct not supported";
    EXPECT_EQ(ReadError<Location>("C0"), text);
    EXPECT_EQ(ReadError<FaceAngle>("C0"), text);
    EXPECT_EQ(ReadError<ItemLocation>("C0"), text);
    EXPECT_EQ(Read<JoinResultPtr>("C0"), nullptr);

    // A nil list is absent, not empty; a short JoinResult keeps the construction values.
    auto nilPlayers = Read<JoinResultPtr>("96 C0 90 A2 70 31 A2 72 31 01 CA 3E 99 99 9A");
    ASSERT_NE(nilPlayers, nullptr);
    EXPECT_FALSE(nilPlayers->ExistingPlayers.has_value());
    EXPECT_TRUE(nilPlayers->ExistingItems.has_value());
    auto two = Read<JoinResultPtr>("92 91 " + std::string(kSampleLocationHex) + " 90");
    ASSERT_NE(two, nullptr);
    ASSERT_EQ(two->ExistingPlayers->size(), 1u);
    EXPECT_EQ(two->ExistingPlayers->front(), SampleLocation());
    EXPECT_EQ(two->PlayerId, std::optional<std::string>(""));
    EXPECT_EQ(two->RoomId, std::optional<std::string>(""));
    EXPECT_EQ(two->SkyState, 1);
    EXPECT_EQ(two->FlameSize, 0.3f);
}

TEST(RecordReaders, FieldsAcceptWiderForms) {
    // A float field takes any integer or float64 (narrowed to the nearest float32).
    EXPECT_EQ(Read<FaceAngle>("93 C0 5A D0 F6").Yaw, 90.0f);
    EXPECT_EQ(Read<FaceAngle>("93 C0 5A D0 F6").Pitch, -10.0f);
    EXPECT_EQ(Read<FaceAngle>("93 C0 CB 3F B9 99 99 99 99 99 9A 00").Yaw, 0.1f);
    EXPECT_EQ(Read<FaceAngle>("93 C0 CF 00 00 00 00 00 00 00 07 00").Yaw, 7.0f);
    // An int32 field takes any integer encoding whose value fits.
    EXPECT_EQ(Read<ItemLocation>("99 C0 00 00 00 00 00 00 C0 D3 00 00 00 00 00 00 00 03").State, 3);
    EXPECT_EQ(Read<ItemLocation>("99 C0 00 00 00 00 00 00 C0 CF 00 00 00 00 7F FF FF FF").State,
              std::numeric_limits<std::int32_t>::max());
    // A string field takes any string form.
    EXPECT_EQ(Read<Location>("91 DA 00 02 70 31").PlayerId, std::optional<std::string>("p1"));
    EXPECT_EQ(Read<Location>("91 DB 00 00 00 02 70 31").PlayerId, std::optional<std::string>("p1"));
}

TEST(RecordReaders, WrongTypesAndTruncationFail) {
    const char* failures[] = {
        "93 C0 A1 78 00",              // string in a float field
        "91 05",                       // integer in a string field
        "93 A2 70",                    // truncated string
        "93 A2 70 31 CA 41",           // truncated float
        "9A",                          // elements missing
        "81 00 00",                    // a map is no record
        "",                            // nothing at all
        "93 C0 C1 00",                 // never-used code
        "94 C0 00 00 DD FF FF FF FF",  // a skipped element claiming more than is there
    };
    for (const char* hex : failures) {
        EXPECT_NE(ReadError<FaceAngle>(hex), "(no error)") << hex;
        EXPECT_NE(ReadError<Location>(hex), "(no error)") << hex;
    }
    const char* itemFailures[] = {
        "99 C0 00 00 00 00 00 00 C0 CA 3F 80 00 00",  // float in an int32 field
        "99 C0 00 00 00 00 00 00 C0 CE 80 00 00 00",  // int32 field out of range
        "99 C0 00 00 00 00 00 00 C0 D0",              // truncated integer
    };
    for (const char* hex : itemFailures)
        EXPECT_NE(ReadError<ItemLocation>(hex), "(no error)") << hex;
    // A deeply nested element, even one that is skipped, stops at the depth limit.
    std::string deep = "94 C0 00 00";
    for (int i = 0; i < 2000; ++i) deep += " 91";
    deep += " C0";
    EXPECT_NE(ReadError<FaceAngle>(deep), "(no error)");
}

}  // namespace
