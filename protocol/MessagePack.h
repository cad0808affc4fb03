#pragma once
// MessagePack writing and reading for the hub's bodies and frames.
//
// Writing goes through libmsgpack-cxx's packer, which already picks the shortest integer, string
// and array headers. Two things are written here by hand because the packer does them otherwise:
// float32 (the packer turns an integral float into an integer; peers expect 0xCA always) and
// float64 for the same reason.
//
// Reading is a small pull reader over a byte span: the records and frames are read element by
// element (array header, then each field or a skip), which libmsgpack-cxx's parse API cannot do
// (it parses whole values into a tree, allocating by the counts a header claims, or drives a
// visitor through a whole value). Skipping an unknown element uses libmsgpack-cxx's parser with a
// visitor that only counts the depth.
#include <cstddef>
#include <cstdint>
#include <msgpack.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace MessagePack {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// A malformed or unexpected value in a buffer being read.
class MessagePackSerializationException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An operation that is not valid for the value at hand (a value record read from nil).
class InvalidOperationException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The MessagePack nil value as a type, for bodies of calls without arguments or results.
struct Nil {
    bool operator==(const Nil&) const = default;
};

enum class MessagePackType {
    Unknown,
    Integer,
    Nil,
    Boolean,
    Float,
    String,
    Binary,
    Array,
    Map,
    Extension
};

class MessagePackWriter {
  public:
    explicit MessagePackWriter(Bytes& out) : sink_{&out}, packer_(sink_) {}

    void WriteNil() { packer_.pack_nil(); }
    void WriteArrayHeader(std::uint32_t count) { packer_.pack_array(count); }
    void WriteMapHeader(std::uint32_t count) { packer_.pack_map(count); }
    void Write(bool value) { value ? packer_.pack_true() : packer_.pack_false(); }
    void Write(std::int32_t value) { packer_.pack_int32(value); }  // shortest form
    void Write(std::int64_t value) { packer_.pack_int64(value); }  // shortest form
    void Write(std::int16_t value) { packer_.pack_int16(value); }  // shortest form
    void Write(std::uint8_t value) { packer_.pack_uint8(value); }  // shortest form
    void Write(std::uint32_t value) { packer_.pack_uint32(value); }
    void Write(float value);   // always 0xCA + 4 bytes
    void Write(double value);  // always 0xCB + 8 bytes
    void Write(std::string_view utf8) {
        packer_.pack_str(static_cast<std::uint32_t>(utf8.size()));
        packer_.pack_str_body(utf8.data(), static_cast<std::uint32_t>(utf8.size()));
    }
    void Write(const char* utf8) { Write(std::string_view(utf8)); }
    void Write(const std::string& utf8) { Write(std::string_view(utf8)); }
    // Absent writes nil.
    void Write(const std::optional<std::string>& utf8) {
        if (utf8)
            Write(std::string_view(*utf8));
        else
            WriteNil();
    }
    // Bytes that already hold one or more encoded values.
    void WriteRaw(ByteSpan encoded) {
        sink_.write(reinterpret_cast<const char*>(encoded.data()), encoded.size());
    }

    Bytes& Output() { return *sink_.out; }

  private:
    struct Sink {
        Bytes* out;
        void write(const char* data, std::size_t size) {
            out->insert(out->end(), reinterpret_cast<const std::uint8_t*>(data),
                        reinterpret_cast<const std::uint8_t*>(data) + size);
        }
    };
    Sink sink_;
    msgpack::packer<Sink> packer_;
};

// Reads values one at a time from a span; every read checks the bytes that remain and throws
// MessagePackSerializationException on a truncated buffer or a value of the wrong kind.
class MessagePackReader {
  public:
    static constexpr int kDefaultMaximumDepth = 500;

    explicit MessagePackReader(ByteSpan bytes, int maximumDepth = kDefaultMaximumDepth)
        : bytes_(bytes), maximumDepth_(maximumDepth) {}

    std::size_t Position() const { return position_; }
    bool End() const { return position_ >= bytes_.size(); }
    ByteSpan Remaining() const { return bytes_.subspan(position_); }
    ByteSpan Consumed(std::size_t from) const { return bytes_.subspan(from, position_ - from); }

    MessagePackType NextType() const;
    std::uint8_t NextCode() const;  // the next byte, unread

    // Consumes a nil when the next value is one.
    bool TryReadNil();
    void ReadNil();
    // Any array form; nil and other values fail.
    std::uint32_t ReadArrayHeader();
    std::uint32_t ReadMapHeader();
    // Any integer form whose value fits the type.
    std::int64_t ReadInt64();
    std::int32_t ReadInt32();
    std::int16_t ReadInt16();
    std::uint8_t ReadByte();
    // Any integer or float; float64 is narrowed to the nearest float32.
    float ReadSingle();
    bool ReadBoolean();
    // Nil (absent) or any string form.
    std::optional<std::string> ReadString();
    // Skips one whole value, whatever it holds.
    void Skip();

    // One level of nesting, counted against the limit for as long as it lives: a reader of an
    // array or a map holds one while it reads the elements. Throws when the limit is passed.
    class DepthScope {
      public:
        explicit DepthScope(MessagePackReader& reader) : reader_(reader) { reader_.EnterLevel(); }
        ~DepthScope() { --reader_.depth_; }
        DepthScope(const DepthScope&) = delete;
        DepthScope& operator=(const DepthScope&) = delete;

      private:
        MessagePackReader& reader_;
    };

  private:
    void EnterLevel();
    [[noreturn]] void Truncated() const;
    [[noreturn]] void WrongType(const char* expected) const;
    void Need(std::size_t count) const;
    std::uint64_t LoadBigEndian(std::size_t offset, std::size_t width) const;
    // Reads an integer as (negative?, magnitude/value); fails for non-integers.
    bool ReadIntegerRaw(std::int64_t& signedValue, std::uint64_t& unsignedValue);

    ByteSpan bytes_;
    std::size_t position_ = 0;
    int depth_ = 0;
    int maximumDepth_;
};

// Hex helpers for logs and tests: "9A A2 70 31".
std::string ToHex(ByteSpan bytes);
Bytes FromHex(std::string_view hex);

}  // namespace MessagePack
