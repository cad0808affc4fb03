#pragma once
// The hub's formatters and the two generated formatter sources: the record source
// (GeneratedMessagePackResolver) and the argument-tuple source (MessagePackGeneratedResolver).
// Each answers a lookup through a fixed index per type; the formatter for a type is made on its
// first lookup and kept for the process lifetime.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/ArgumentTuples.h"
#include "protocol/Formatters.h"
#include "protocol/ILocationHub.h"

namespace TarnShared::Location {

using StringOrAbsent = std::optional<std::string>;
using LocationList = std::optional<std::vector<Location>>;
using ItemLocationList = std::optional<std::vector<ItemLocation>>;
using JoinResultPtr = std::shared_ptr<JoinResult>;

// The three argument tuples of the contract.
using StringInt32Tuple = StreamingHub::DynamicArgumentTuple<StringOrAbsent, std::int32_t>;
using StringStringStringTuple =
    StreamingHub::DynamicArgumentTuple<StringOrAbsent, StringOrAbsent, StringOrAbsent>;
using StringStringTuple = StreamingHub::DynamicArgumentTuple<StringOrAbsent, StringOrAbsent>;

// Value records: nil fails with "typecode is null, struct not supported"; elements past the keys
// are skipped; keys past the array keep their new values.
class LocationFormatter final : public MessagePack::IMessagePackFormatter<Location> {
  public:
    void Serialize(MessagePack::MessagePackWriter& writer, const Location& value,
                   const MessagePack::MessagePackSerializerOptions& options) const override;
    Location Deserialize(MessagePack::MessagePackReader& reader,
                         const MessagePack::MessagePackSerializerOptions& options) const override;
};

class FaceAngleFormatter final : public MessagePack::IMessagePackFormatter<FaceAngle> {
  public:
    void Serialize(MessagePack::MessagePackWriter& writer, const FaceAngle& value,
                   const MessagePack::MessagePackSerializerOptions& options) const override;
    FaceAngle Deserialize(MessagePack::MessagePackReader& reader,
                          const MessagePack::MessagePackSerializerOptions& options) const override;
};

class ItemLocationFormatter final : public MessagePack::IMessagePackFormatter<ItemLocation> {
  public:
    void Serialize(MessagePack::MessagePackWriter& writer, const ItemLocation& value,
                   const MessagePack::MessagePackSerializerOptions& options) const override;
    ItemLocation Deserialize(
        MessagePack::MessagePackReader& reader,
        const MessagePack::MessagePackSerializerOptions& options) const override;
};

// A nil reads as an absent result; a nil list element makes that list absent.
class JoinResultFormatter final : public MessagePack::IMessagePackFormatter<JoinResultPtr> {
  public:
    void Serialize(MessagePack::MessagePackWriter& writer, const JoinResultPtr& value,
                   const MessagePack::MessagePackSerializerOptions& options) const override;
    JoinResultPtr Deserialize(
        MessagePack::MessagePackReader& reader,
        const MessagePack::MessagePackSerializerOptions& options) const override;
};

// Records: list of ItemLocation 0, list of Location 1, JoinResult 2, FaceAngle 3, ItemLocation 4,
// Location 5. The two lists get the standard list formatter.
class GeneratedMessagePackResolver final : public MessagePack::CachingResolver {
  public:
    static const std::shared_ptr<const GeneratedMessagePackResolver>& Instance();
    // The fixed index of a type, or -1.
    static int IndexOf(const MessagePack::FormatterTypeInfo& type);

  protected:
    const MessagePack::IMessagePackFormatterBase* Create(
        const MessagePack::FormatterTypeInfo& type) const override;
};

// Argument tuples: (string, int32) 0, (string, string, string) 1, (string, string) 2.
class MessagePackGeneratedResolver final : public MessagePack::CachingResolver {
  public:
    static const std::shared_ptr<const MessagePackGeneratedResolver>& Instance();
    static int IndexOf(const MessagePack::FormatterTypeInfo& type);

  protected:
    const MessagePack::IMessagePackFormatterBase* Create(
        const MessagePack::FormatterTypeInfo& type) const override;
};

// The serializer settings of the hub: the tuple source, then the record source, then the built-in
// formatters. One process-wide instance; the start-up makes it the default.
const std::shared_ptr<const MessagePack::MessagePackSerializerOptions>& HubSerializerOptions();

}  // namespace TarnShared::Location
