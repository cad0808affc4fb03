/*
 * Encodes and decodes the hub's records as MessagePack arrays, where a field is known only by its
 * position, and assembles the resolver chain that finds a formatter for a type. A lookup starts at
 * HubSerializerOptions, tries the argument tuples, then the records, then the standard formatters.
 * The record formatters use the same options to find the formatters for their strings and lists,
 * so the options passed in must carry a resolver that knows those types too. Reader and writer of
 * a record have to agree on the index of each field.
 */
#include "protocol/Resolvers.h"

#include <typeindex>
#include <unordered_map>

namespace TarnShared::Location {

using MessagePack::MessagePackReader;
using MessagePack::MessagePackSerializerOptions;
using MessagePack::MessagePackWriter;

namespace {

// Used by the value records, which have no way to express absence. The exception is not a
// MessagePackSerializationException, so a handler for that type alone does not catch a nil record.
[[noreturn]] void NilStruct() {
    throw MessagePack::InvalidOperationException("typecode is null, struct not supported");
}

// Looks the string formatter up through the caller's options instead of fixing one here.
// StringOrAbsent is in neither generated table, so with the hub's options the request falls
// through to the standard resolver.
const MessagePack::IMessagePackFormatter<StringOrAbsent>& Strings(
    const MessagePackSerializerOptions& options) {
    return options.Resolver().GetFormatterWithVerify<StringOrAbsent>();
}

}  // namespace

// The order of the writes is the wire format: the element written first is read back as case 0 in
// Deserialize. A new field belongs at the end, with the header count raised and a matching case
// added, so that older readers skip it.
void LocationFormatter::Serialize(MessagePackWriter& writer, const Location& value,
                                  const MessagePackSerializerOptions& options) const {
    const auto& strings = Strings(options);
    // The count must equal the number of values written below. With 9 here, a reader would stop
    // before Avatar and take its bytes for the start of the next value.
    writer.WriteArrayHeader(10);
    strings.Serialize(writer, value.PlayerId, options);
    writer.Write(value.PositionX);
    writer.Write(value.PositionY);
    writer.Write(value.PositionZ);
    writer.Write(value.RotationX);
    writer.Write(value.RotationY);
    writer.Write(value.RotationZ);
    writer.Write(value.MoveSpeed);
    strings.Serialize(writer, value.Name, options);
    strings.Serialize(writer, value.Avatar, options);
}

// Reads as many elements as the header announces, whatever number this side knows. With a count of
// 4, only PlayerId and the position are filled and the rest keep their initial values; with 12,
// indexes 10 and 11 are skipped.
Location LocationFormatter::Deserialize(MessagePackReader& reader,
                                        const MessagePackSerializerOptions& options) const {
    // Has to come before the header, because ReadArrayHeader fails on nil with the general
    // wrong-type error instead of this one.
    if (reader.TryReadNil()) NilStruct();
    const auto& strings = Strings(options);
    // Holds one nesting level until the function is left, by return or by exception, so the depth
    // is given back in both cases.
    MessagePackReader::DepthScope depth(reader);
    const std::uint32_t count = reader.ReadArrayHeader();
    Location value;
    for (std::uint32_t i = 0; i < count; ++i) {
        switch (i) {
            case 0:
                value.PlayerId = strings.Deserialize(reader, options);
                break;
            case 1:
                value.PositionX = reader.ReadSingle();
                break;
            case 2:
                value.PositionY = reader.ReadSingle();
                break;
            case 3:
                value.PositionZ = reader.ReadSingle();
                break;
            case 4:
                value.RotationX = reader.ReadSingle();
                break;
            case 5:
                value.RotationY = reader.ReadSingle();
                break;
            case 6:
                value.RotationZ = reader.ReadSingle();
                break;
            case 7:
                value.MoveSpeed = reader.ReadSingle();
                break;
            case 8:
                value.Name = strings.Deserialize(reader, options);
                break;
            case 9:
                value.Avatar = strings.Deserialize(reader, options);
                break;
            // The element must still be consumed; otherwise the reader would stay in front of it
            // and whatever is read next would start at the wrong value.
            default:
                reader.Skip();
                break;
        }
    }
    return value;
}

// PlayerId comes first here as in the two location records, followed by the angles at 1 and 2.
void FaceAngleFormatter::Serialize(MessagePackWriter& writer, const FaceAngle& value,
                                   const MessagePackSerializerOptions& options) const {
    writer.WriteArrayHeader(3);
    Strings(options).Serialize(writer, value.PlayerId, options);
    writer.Write(value.Yaw);
    writer.Write(value.Pitch);
}

// Follows the same scheme as the Location reader: a count of 2 leaves Pitch at its initial value,
// and a count of 5 skips indexes 3 and 4.
FaceAngle FaceAngleFormatter::Deserialize(MessagePackReader& reader,
                                          const MessagePackSerializerOptions& options) const {
    if (reader.TryReadNil()) NilStruct();
    const auto& strings = Strings(options);
    MessagePackReader::DepthScope depth(reader);
    const std::uint32_t count = reader.ReadArrayHeader();
    FaceAngle value;
    for (std::uint32_t i = 0; i < count; ++i) {
        switch (i) {
            case 0:
                value.PlayerId = strings.Deserialize(reader, options);
                break;
            case 1:
                value.Yaw = reader.ReadSingle();
                break;
            case 2:
                value.Pitch = reader.ReadSingle();
                break;
            default:
                reader.Skip();
                break;
        }
    }
    return value;
}

// The first seven elements match Location, but then the layouts part: index 7 is Name here and
// MoveSpeed there, so bytes of one record cannot be read as the other.
void ItemLocationFormatter::Serialize(MessagePackWriter& writer, const ItemLocation& value,
                                      const MessagePackSerializerOptions& options) const {
    const auto& strings = Strings(options);
    writer.WriteArrayHeader(9);
    strings.Serialize(writer, value.PlayerId, options);
    writer.Write(value.PositionX);
    writer.Write(value.PositionY);
    writer.Write(value.PositionZ);
    writer.Write(value.RotationX);
    writer.Write(value.RotationY);
    writer.Write(value.RotationZ);
    strings.Serialize(writer, value.Name, options);
    writer.Write(value.State);
}

// An array of 8 elements ends after Name and leaves State at its initial value.
ItemLocation ItemLocationFormatter::Deserialize(MessagePackReader& reader,
                                                const MessagePackSerializerOptions& options) const {
    if (reader.TryReadNil()) NilStruct();
    const auto& strings = Strings(options);
    MessagePackReader::DepthScope depth(reader);
    const std::uint32_t count = reader.ReadArrayHeader();
    ItemLocation value;
    for (std::uint32_t i = 0; i < count; ++i) {
        switch (i) {
            case 0:
                value.PlayerId = strings.Deserialize(reader, options);
                break;
            case 1:
                value.PositionX = reader.ReadSingle();
                break;
            case 2:
                value.PositionY = reader.ReadSingle();
                break;
            case 3:
                value.PositionZ = reader.ReadSingle();
                break;
            case 4:
                value.RotationX = reader.ReadSingle();
                break;
            case 5:
                value.RotationY = reader.ReadSingle();
                break;
            case 6:
                value.RotationZ = reader.ReadSingle();
                break;
            case 7:
                value.Name = strings.Deserialize(reader, options);
                break;
            case 8:
                // Takes any integer encoding, since the writer picks the shortest form; a value
                // outside the int32 range throws.
                value.State = reader.ReadInt32();
                break;
            default:
                reader.Skip();
                break;
        }
    }
    return value;
}

// The result is a pointer, so absence is written as a single nil in place of the array, and
// Deserialize turns that nil back into a null pointer.
void JoinResultFormatter::Serialize(MessagePackWriter& writer, const JoinResultPtr& value,
                                    const MessagePackSerializerOptions& options) const {
    if (!value) {
        writer.WriteNil();
        return;
    }
    const auto& strings = Strings(options);
    writer.WriteArrayHeader(6);
    // The lists go through the resolver under their optional-vector types, the exact types that
    // stand in the record table.
    options.Resolver().GetFormatterWithVerify<LocationList>().Serialize(
        writer, value->ExistingPlayers, options);
    options.Resolver().GetFormatterWithVerify<ItemLocationList>().Serialize(
        writer, value->ExistingItems, options);
    strings.Serialize(writer, value->PlayerId, options);
    strings.Serialize(writer, value->RoomId, options);
    writer.Write(value->SkyState);
    writer.Write(value->FlameSize);
}

// Unlike the value records, a nil here is a legal answer and is consumed before returning null. An
// empty array is something else: it gives a JoinResult object with its initial values.
JoinResultPtr JoinResultFormatter::Deserialize(MessagePackReader& reader,
                                               const MessagePackSerializerOptions& options) const {
    if (reader.TryReadNil()) return nullptr;
    const auto& strings = Strings(options);
    // Stays open while the lists are read, so the levels they enter are counted on top of this
    // one.
    MessagePackReader::DepthScope depth(reader);
    const std::uint32_t count = reader.ReadArrayHeader();
    auto value = std::make_shared<JoinResult>();
    for (std::uint32_t i = 0; i < count; ++i) {
        switch (i) {
            case 0:
                value->ExistingPlayers =
                    options.Resolver().GetFormatterWithVerify<LocationList>().Deserialize(reader,
                                                                                          options);
                break;
            case 1:
                value->ExistingItems =
                    options.Resolver().GetFormatterWithVerify<ItemLocationList>().Deserialize(
                        reader, options);
                break;
            case 2:
                value->PlayerId = strings.Deserialize(reader, options);
                break;
            case 3:
                value->RoomId = strings.Deserialize(reader, options);
                break;
            case 4:
                value->SkyState = reader.ReadInt32();
                break;
            case 5:
                value->FlameSize = reader.ReadSingle();
                break;
            default:
                reader.Skip();
                break;
        }
    }
    return value;
}

namespace {

using TypeIndexTable = std::unordered_map<std::type_index, int>;

// Matches the exact type only. The result -1 falls into the default branch of the Create switches,
// which means that this source has no formatter.
int Lookup(const TypeIndexTable& table, const MessagePack::FormatterTypeInfo& type) {
    const auto it = table.find(type.type);
    return it == table.end() ? -1 : it->second;
}

}  // namespace

const std::shared_ptr<const GeneratedMessagePackResolver>&
GeneratedMessagePackResolver::Instance() {
    // The local static is set up once even when several threads arrive together. The pointer is
    // not freed, so the returned reference stays usable during process exit.
    static const auto* instance = new std::shared_ptr<const GeneratedMessagePackResolver>(
        std::make_shared<GeneratedMessagePackResolver>());
    return *instance;
}

// The numbers tie this table to the switch in Create, and both must change together. The keys are
// the alias types: JoinResultPtr is found, while JoinResult itself gives -1, as does a plain
// vector of Location without the optional.
int GeneratedMessagePackResolver::IndexOf(const MessagePack::FormatterTypeInfo& type) {
    static const auto* table = new TypeIndexTable{
        {typeid(ItemLocationList), 0}, {typeid(LocationList), 1}, {typeid(JoinResultPtr), 2},
        {typeid(FaceAngle), 3},        {typeid(ItemLocation), 4}, {typeid(Location), 5},
    };
    return Lookup(*table, type);
}

// For example, Location has index 5 and gets a LocationFormatter; std::string has index -1 and
// gets null.
const MessagePack::IMessagePackFormatterBase* GeneratedMessagePackResolver::Create(
    const MessagePack::FormatterTypeInfo& type) const {
    switch (IndexOf(type)) {
        case 0:
            return Keep(std::make_unique<MessagePack::ListFormatter<ItemLocation>>());
        case 1:
            return Keep(std::make_unique<MessagePack::ListFormatter<Location>>());
        case 2:
            return Keep(std::make_unique<JoinResultFormatter>());
        case 3:
            return Keep(std::make_unique<FaceAngleFormatter>());
        case 4:
            return Keep(std::make_unique<ItemLocationFormatter>());
        case 5:
            return Keep(std::make_unique<LocationFormatter>());
        default:
            return nullptr;
    }
}

const std::shared_ptr<const MessagePackGeneratedResolver>&
MessagePackGeneratedResolver::Instance() {
    static const auto* instance = new std::shared_ptr<const MessagePackGeneratedResolver>(
        std::make_shared<MessagePackGeneratedResolver>());
    return *instance;
}

// A tuple is identified by its element types, not by the hub method, so methods with the same
// argument types share one entry. A method with a new combination of arguments needs a new entry
// here and a case in Create.
int MessagePackGeneratedResolver::IndexOf(const MessagePack::FormatterTypeInfo& type) {
    static const auto* table = new TypeIndexTable{
        {typeid(StringInt32Tuple), 0},
        {typeid(StringStringStringTuple), 1},
        {typeid(StringStringTuple), 2},
    };
    return Lookup(*table, type);
}

// The template arguments must repeat those of the tuple alias with the same index, in the same
// order.
const MessagePack::IMessagePackFormatterBase* MessagePackGeneratedResolver::Create(
    const MessagePack::FormatterTypeInfo& type) const {
    switch (IndexOf(type)) {
        case 0:
            return Keep(
                std::make_unique<
                    StreamingHub::DynamicArgumentTupleFormatter<StringOrAbsent, std::int32_t>>());
        case 1:
            return Keep(std::make_unique<StreamingHub::DynamicArgumentTupleFormatter<
                            StringOrAbsent, StringOrAbsent, StringOrAbsent>>());
        case 2:
            return Keep(
                std::make_unique<
                    StreamingHub::DynamicArgumentTupleFormatter<StringOrAbsent, StringOrAbsent>>());
        default:
            return nullptr;
    }
}

// Builds the options on the first call and returns the same instance afterwards, so the start-up
// hooks may install it repeatedly without a second set of formatters being made.
const std::shared_ptr<const MessagePack::MessagePackSerializerOptions>& HubSerializerOptions() {
    static const auto* options =
        new std::shared_ptr<const MessagePack::MessagePackSerializerOptions>(
            MessagePack::MessagePackSerializerOptions::Standard()->WithResolver(
                std::make_shared<MessagePack::CompositeResolver>(
                    std::vector<std::shared_ptr<const MessagePack::IFormatterResolver>>{
                        // The two generated tables share no type, so their order between
                        // themselves changes no answer. The standard resolver stands last and
                        // serves what neither table lists, such as StringOrAbsent.
                        MessagePackGeneratedResolver::Instance(),
                        GeneratedMessagePackResolver::Instance(),
                        MessagePack::StandardResolver::Instance(),
                    })));
    return *options;
}

}  // namespace TarnShared::Location
