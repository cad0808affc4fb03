/*
 * Encodes floating-point numbers as MessagePack and decodes values from a byte buffer through a
 * cursor, position_. A read looks at the code byte under the cursor, checks with Need that the
 * bytes it is about to load are present, assembles them in big-endian order and moves the cursor
 * past them. The narrower integer reads all go through ReadInt64 and then a range check. Bad input
 * ends in a MessagePackSerializationException. Nesting is bounded by depth_, which EnterLevel
 * raises and Skip takes as its starting depth. The two hex helpers stand apart from the reader.
 */
#include "protocol/MessagePack.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace MessagePack {

// Sends the bit pattern, not a converted number, highest byte first whatever the machine's byte
// order. For example 1.0f has the bits 0x3F800000 and becomes CA 3F 80 00 00.
void MessagePackWriter::Write(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const char buffer[5] = {static_cast<char>(0xCA), static_cast<char>(bits >> 24),
                            static_cast<char>(bits >> 16), static_cast<char>(bits >> 8),
                            static_cast<char>(bits)};
    sink_.write(buffer, sizeof buffer);
}

void MessagePackWriter::Write(double value) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    char buffer[9];
    buffer[0] = static_cast<char>(0xCB);
    // The shift runs from 56 down to 0, so the top byte lands in buffer[1] and the lowest in
    // buffer[8]. The cast keeps only the low 8 bits of each shifted value.
    for (int i = 0; i < 8; ++i) buffer[1 + i] = static_cast<char>(bits >> (56 - 8 * i));
    sink_.write(buffer, sizeof buffer);
}

namespace {

std::string CodeText(std::uint8_t code) {
    static const char* digits = "0123456789ABCDEF";
    std::string text = "0x";
    text += digits[code >> 4];
    text += digits[code & 0xF];
    return text;
}

// Walks one value with libmsgpack-cxx's parser, keeping only the nesting depth.
struct SkipVisitor : msgpack::null_visitor {
    // Neither field has a default, so Skip must set both before parsing. The depth starts at the
    // reader's current depth, so levels already open count towards the limit.
    int depth;
    int limit;
    bool start_array(std::uint32_t) { return Enter(); }
    bool end_array() { return Leave(); }
    bool start_map(std::uint32_t) { return Enter(); }
    bool end_map() { return Leave(); }
    // Throwing from the parser's error callbacks gives callers the same exception type as every
    // other failed read, with a more exact message than the fallback in Skip.
    void parse_error(std::size_t, std::size_t) {
        throw MessagePackSerializationException("Invalid MessagePack code while skipping a value.");
    }
    void insufficient_bytes(std::size_t, std::size_t) {
        throw MessagePackSerializationException("Unexpected end of buffer while skipping a value.");
    }
    // A value may reach the limit but not pass it. With limit 2 and depth 0, [[1]] passes and
    // [[[1]]] throws at the third array. Returning true tells the parser to go on.
    bool Enter() {
        if (++depth > limit)
            throw MessagePackSerializationException("The maximum nesting depth was exceeded.");
        return true;
    }
    bool Leave() {
        --depth;
        return true;
    }
};

}  // namespace

// Only peeks: the cursor stays put, and an exhausted buffer gives Unknown instead of an exception.
MessagePackType MessagePackReader::NextType() const {
    if (End()) return MessagePackType::Unknown;
    const std::uint8_t c = bytes_[position_];
    // The order of these tests matters. Once the small integers at both ends are gone, each test
    // needs only an upper bound because the one before removed the lower codes: 0x95 fails the map
    // test and passes the array test.
    if (c <= 0x7F || c >= 0xE0) return MessagePackType::Integer;
    if (c <= 0x8F) return MessagePackType::Map;
    if (c <= 0x9F) return MessagePackType::Array;
    if (c <= 0xBF) return MessagePackType::String;
    switch (c) {
        case 0xC0:
            return MessagePackType::Nil;
        case 0xC2:
        case 0xC3:
            return MessagePackType::Boolean;
        case 0xC4:
        case 0xC5:
        case 0xC6:
            return MessagePackType::Binary;
        case 0xC7:
        case 0xC8:
        case 0xC9:
        case 0xD4:
        case 0xD5:
        case 0xD6:
        case 0xD7:
        case 0xD8:
            return MessagePackType::Extension;
        case 0xCA:
        case 0xCB:
            return MessagePackType::Float;
        case 0xCC:
        case 0xCD:
        case 0xCE:
        case 0xCF:
        case 0xD0:
        case 0xD1:
        case 0xD2:
        case 0xD3:
            return MessagePackType::Integer;
        case 0xD9:
        case 0xDA:
        case 0xDB:
            return MessagePackType::String;
        case 0xDC:
        case 0xDD:
            return MessagePackType::Array;
        case 0xDE:
        case 0xDF:
            return MessagePackType::Map;
        default:
            return MessagePackType::Unknown;  // 0xC1, never used
    }
}

// Unlike NextType, this throws at the end of the buffer, as there is no code to return.
std::uint8_t MessagePackReader::NextCode() const {
    Need(1);
    return bytes_[position_];
}

void MessagePackReader::Truncated() const {
    throw MessagePackSerializationException("Unexpected end of MessagePack buffer.");
}

// Reads the byte under the cursor for its message, so call it after Need(1) and before moving the
// cursor. Callers rely on it not returning: ReadArrayHeader, for one, has no count set in that
// branch.
void MessagePackReader::WrongType(const char* expected) const {
    throw MessagePackSerializationException(std::string("Unexpected MessagePack code ") +
                                            CodeText(bytes_[position_]) + " (expected " + expected +
                                            ") at offset " + std::to_string(position_) + ".");
}

void MessagePackReader::Need(std::size_t count) const {
    // Subtracting avoids a sum of position_ and count that could wrap around. If the cursor were
    // past the end, the subtraction itself would wrap to a huge number, which the second test
    // catches. With 10 bytes and the cursor at 8, Need(2) passes and Need(3) throws.
    if (bytes_.size() - position_ < count || position_ > bytes_.size()) Truncated();
}

// Does no bounds check, so callers run Need first. Each step shifts the earlier bytes up by 8
// bits: 01 2C gives 1, then 0x012C, which is 300. Widths above 8 would push the first bytes out.
std::uint64_t MessagePackReader::LoadBigEndian(std::size_t offset, std::size_t width) const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes_[offset + i];
    return value;
}

// On false the cursor has not moved, so the caller can go on to read the value as another type.
// The end of the buffer also gives false.
bool MessagePackReader::TryReadNil() {
    if (!End() && bytes_[position_] == 0xC0) {
        ++position_;
        return true;
    }
    return false;
}

void MessagePackReader::ReadNil() {
    Need(1);
    if (bytes_[position_] != 0xC0) WrongType("nil");
    ++position_;
}

// Consumes the header alone; the caller must then read or skip exactly the returned number of
// elements to stay aligned with the data.
std::uint32_t MessagePackReader::ReadArrayHeader() {
    Need(1);
    const std::uint8_t c = bytes_[position_];
    std::uint32_t count;
    if (c >= 0x90 && c <= 0x9F) {
        count = c & 0x0F;
        position_ += 1;
    } else if (c == 0xDC) {
        // Three bytes are the code plus a two-byte count: DC 00 10 announces 16 elements.
        Need(3);
        count = static_cast<std::uint32_t>(LoadBigEndian(position_ + 1, 2));
        position_ += 3;
    } else if (c == 0xDD) {
        Need(5);
        count = static_cast<std::uint32_t>(LoadBigEndian(position_ + 1, 4));
        position_ += 5;
    } else {
        WrongType("array");
    }
    // Every element takes at least one byte: a count beyond what is left is a truncated buffer.
    if (count > bytes_.size() - position_) Truncated();
    return count;
}

std::uint32_t MessagePackReader::ReadMapHeader() {
    Need(1);
    const std::uint8_t c = bytes_[position_];
    std::uint32_t count;
    if (c >= 0x80 && c <= 0x8F) {
        count = c & 0x0F;
        position_ += 1;
    } else if (c == 0xDE) {
        Need(3);
        count = static_cast<std::uint32_t>(LoadBigEndian(position_ + 1, 2));
        position_ += 3;
    } else if (c == 0xDF) {
        Need(5);
        count = static_cast<std::uint32_t>(LoadBigEndian(position_ + 1, 4));
        position_ += 5;
    } else {
        WrongType("map");
    }
    // An entry is a key and a value, so it takes at least two bytes: with 7 bytes left, 3 entries
    // are the most that can fit. Halving what is left avoids doubling a 32-bit count, which could
    // overflow.
    if (count > (bytes_.size() - position_) / 2) Truncated();
    return count;
}

// Returns true for a value held as signed (fits int64), false for one held only as uint64.
bool MessagePackReader::ReadIntegerRaw(std::int64_t& signedValue, std::uint64_t& unsignedValue) {
    Need(1);
    const std::uint8_t c = bytes_[position_];
    if (c <= 0x7F) {
        signedValue = c;
        position_ += 1;
        return true;
    }
    if (c >= 0xE0) {
        // The code byte is itself the number in two's complement: 0xFF is -1 and 0xE0 is -32.
        signedValue = static_cast<std::int8_t>(c);
        position_ += 1;
        return true;
    }
    std::size_t width;
    bool isSigned;
    switch (c) {
        case 0xCC:
            width = 1, isSigned = false;
            break;
        case 0xCD:
            width = 2, isSigned = false;
            break;
        case 0xCE:
            width = 4, isSigned = false;
            break;
        case 0xCF:
            width = 8, isSigned = false;
            break;
        case 0xD0:
            width = 1, isSigned = true;
            break;
        case 0xD1:
            width = 2, isSigned = true;
            break;
        case 0xD2:
            width = 4, isSigned = true;
            break;
        case 0xD3:
            width = 8, isSigned = true;
            break;
        default:
            WrongType("integer");
    }
    // Checked before the cursor moves, so a cut-off integer leaves the reader at its code byte.
    Need(1 + width);
    const std::uint64_t raw = LoadBigEndian(position_ + 1, width);
    position_ += 1 + width;
    if (isSigned) {
        switch (width) {
            case 1:
                // Casting to the encoded width first restores the sign. D0 FB loads as 251, and
                // the int8 cast makes it -5; a direct cast to int64 would keep 251.
                signedValue = static_cast<std::int8_t>(raw);
                break;
            case 2:
                signedValue = static_cast<std::int16_t>(raw);
                break;
            case 4:
                signedValue = static_cast<std::int32_t>(raw);
                break;
            default:
                signedValue = static_cast<std::int64_t>(raw);
                break;
        }
        return true;
    }
    // Only an eight-byte unsigned value can get here. Smaller unsigned values fit int64 and are
    // reported as signed, so most callers handle a single case.
    if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        unsignedValue = raw;
        return false;
    }
    signedValue = static_cast<std::int64_t>(raw);
    return true;
}

std::int64_t MessagePackReader::ReadInt64() {
    const std::size_t start = position_;
    std::int64_t value = 0;
    std::uint64_t big = 0;
    if (!ReadIntegerRaw(value, big)) {
        // ReadIntegerRaw has already moved past the integer; going back leaves the reader as it
        // was before the failed call.
        position_ = start;
        throw MessagePackSerializationException("Integer value out of range for int64.");
    }
    return value;
}

namespace {
// Compares in 64 bits before casting, so 300 read as a byte throws instead of becoming 44. The
// check runs after ReadInt64 has succeeded, so on this error the cursor is already past the
// integer.
template <typename T>
T Narrow(std::int64_t value, const char* type) {
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
        throw MessagePackSerializationException(std::string("Integer value ") +
                                                std::to_string(value) + " out of range for " +
                                                type + ".");
    return static_cast<T>(value);
}
}  // namespace

// The range of the value decides, not the width it was encoded with: CD 01 2C is an unsigned
// 16-bit 300 and is accepted by ReadInt32 and ReadInt16 alike.
std::int32_t MessagePackReader::ReadInt32() { return Narrow<std::int32_t>(ReadInt64(), "int32"); }
std::int16_t MessagePackReader::ReadInt16() { return Narrow<std::int16_t>(ReadInt64(), "int16"); }
std::uint8_t MessagePackReader::ReadByte() { return Narrow<std::uint8_t>(ReadInt64(), "byte"); }

// Accepts any numeric encoding, since a sender may write a whole number as an integer. Doubles and
// large integers are rounded to float precision: 16777217 becomes 16777216.
float MessagePackReader::ReadSingle() {
    Need(1);
    const std::uint8_t c = bytes_[position_];
    if (c == 0xCA) {
        Need(5);
        const auto bits = static_cast<std::uint32_t>(LoadBigEndian(position_ + 1, 4));
        position_ += 5;
        return std::bit_cast<float>(bits);
    }
    if (c == 0xCB) {
        Need(9);
        const std::uint64_t bits = LoadBigEndian(position_ + 1, 8);
        position_ += 9;
        return static_cast<float>(std::bit_cast<double>(bits));
    }
    std::int64_t value = 0;
    std::uint64_t big = 0;
    // The two outputs cover the full range; values too large for int64 come back in big.
    if (ReadIntegerRaw(value, big)) return static_cast<float>(value);
    return static_cast<float>(big);
}

bool MessagePackReader::ReadBoolean() {
    Need(1);
    const std::uint8_t c = bytes_[position_];
    if (c != 0xC2 && c != 0xC3) WrongType("boolean");
    ++position_;
    return c == 0xC3;
}

// Nil gives an absent string, which stays distinct from the empty string encoded as A0.
std::optional<std::string> MessagePackReader::ReadString() {
    Need(1);
    const std::uint8_t c = bytes_[position_];
    std::size_t header;
    std::size_t length;
    if (c == 0xC0) {
        ++position_;
        return std::nullopt;
    } else if (c >= 0xA0 && c <= 0xBF) {
        header = 1;
        // The low five bits hold the length, so A3 is followed by 3 bytes and this form ends at
        // 31.
        length = c & 0x1F;
    } else if (c == 0xD9) {
        Need(2);
        header = 2;
        length = static_cast<std::size_t>(LoadBigEndian(position_ + 1, 1));
    } else if (c == 0xDA) {
        Need(3);
        header = 3;
        length = static_cast<std::size_t>(LoadBigEndian(position_ + 1, 2));
    } else if (c == 0xDB) {
        Need(5);
        header = 5;
        length = static_cast<std::size_t>(LoadBigEndian(position_ + 1, 4));
    } else {
        WrongType("string or nil");
    }
    // Comes before the string is built, so a length larger than the buffer throws without
    // allocating room for it.
    Need(header + length);
    std::string text(reinterpret_cast<const char*>(bytes_.data() + position_ + header), length);
    position_ += header + length;
    return text;
}

void MessagePackReader::Skip() {
    Need(1);
    SkipVisitor visitor;
    visitor.depth = depth_;
    visitor.limit = maximumDepth_;
    // The parser advances this copy, and position_ takes it over only after success, so a failed
    // skip leaves the cursor at the start of the value.
    std::size_t offset = position_;
    if (!msgpack::parse(reinterpret_cast<const char*>(bytes_.data()), bytes_.size(), offset,
                        visitor))
        throw MessagePackSerializationException("Invalid MessagePack value while skipping.");
    position_ = offset;
}

// Applies the same bound as SkipVisitor::Enter. The visitor can count before checking because it
// is discarded when it throws, whereas depth_ lives on in the reader.
void MessagePackReader::EnterLevel() {
    // Counted only once admitted: a scope that throws here is never left.
    if (depth_ + 1 > maximumDepth_)
        throw MessagePackSerializationException("The maximum nesting depth was exceeded.");
    ++depth_;
}

// Two upper-case digits a byte with single spaces between, so 0A FF for two bytes; an empty span
// gives an empty string. FromHex reads this form back.
std::string ToHex(ByteSpan bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

// Characters that are not hex digits are skipped, and a pair may even span them: "A B" gives the
// single byte AB.
Bytes FromHex(std::string_view hex) {
    Bytes bytes;
    // Holds the high half of a byte until its partner arrives; -1 means none is waiting, as 0 is a
    // valid digit.
    int pending = -1;
    for (char ch : hex) {
        int v;
        if (ch >= '0' && ch <= '9')
            v = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            v = ch - 'A' + 10;
        else
            continue;
        if (pending < 0) {
            pending = v;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(pending << 4 | v));
            pending = -1;
        }
    }
    if (pending >= 0) throw std::invalid_argument("odd number of hex digits");
    return bytes;
}

}  // namespace MessagePack
