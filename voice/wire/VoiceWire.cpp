/*
 * Converts one Message record to bytes and back. Encode appends fields through a Writer; Decode
 * pulls them through a Reader that moves a cursor over the caller's bytes, and both switch on the
 * type byte that comes first. Fields carry no tags, so the two switches must name the same fields
 * in the same order for each type. Size limits are enforced in both directions, while float ranges
 * and enum values are tested in Decode alone.
 */
#include "voice/wire/VoiceWire.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace VoiceWire {
namespace {

// Appends to out and never goes back: Text and Blob test the size before writing anything, so a
// refused field leaves no partial length behind.
class Writer {
  public:
    void U8(std::uint8_t v) { out.push_back(v); }
    // Low byte first: 0x1234 goes out as 34 12.
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void F32(float v) { U32(std::bit_cast<std::uint32_t>(v)); }
    void Text(const std::string& s) {
        // The limit also keeps the cast below lossless; without it a text of 65537 bytes would be
        // announced with length 1.
        if (s.size() > kMaxTextBytes) throw FormatError("voice message text too long");
        U16(static_cast<std::uint16_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    void Blob(const Bytes& b) {
        if (b.size() > kMaxOpusBytes) throw FormatError("voice frame too large");
        U16(static_cast<std::uint16_t>(b.size()));
        out.insert(out.end(), b.begin(), b.end());
    }
    void Vec(const std::array<float, 3>& v) {
        for (float f : v) F32(f);
    }
    Bytes out;
};

// Cursor over bytes it does not own, so the buffer must outlive the Reader. Every read calls Need
// before touching in_ and advances pos_ afterwards, which keeps pos_ at or below in_.size().
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : in_(bytes) {}
    std::uint8_t U8() {
        Need(1);
        return in_[pos_++];
    }
    std::uint16_t U16() {
        Need(2);
        std::uint16_t v = static_cast<std::uint16_t>(in_[pos_] | (in_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    std::uint32_t U32() {
        Need(4);
        std::uint32_t v = 0;
        // The cast comes before the shift because a byte promoted to int would reach the sign bit
        // at a shift of 24.
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(in_[pos_ + i]) << (8 * i);
        pos_ += 4;
        return v;
    }
    float F32() { return std::bit_cast<float>(U32()); }
    bool Flag() {
        std::uint8_t v = U8();
        // Accepting only 0 and 1 leaves each flag a single spelling on the wire.
        if (v > 1) throw FormatError("voice message flag is neither 0 nor 1");
        return v == 1;
    }
    std::string Text() {
        std::size_t n = U16();
        // An announced length over the limit is refused before Need, even when that many bytes are
        // present, so the string built here never exceeds kMaxTextBytes.
        if (n > kMaxTextBytes) throw FormatError("voice message text too long");
        Need(n);
        std::string s(reinterpret_cast<const char*>(in_.data() + pos_), n);
        pos_ += n;
        return s;
    }
    Bytes Blob() {
        std::size_t n = U16();
        if (n > kMaxOpusBytes) throw FormatError("voice frame too large");
        Need(n);
        Bytes b(in_.begin() + static_cast<std::ptrdiff_t>(pos_),
                in_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += n;
        return b;
    }
    std::array<float, 3> Vec() {
        std::array<float, 3> v{};
        for (float& f : v) f = F32();
        return v;
    }
    void End() const {
        if (pos_ != in_.size()) throw FormatError("voice message has trailing bytes");
    }

  private:
    void Need(std::size_t n) const {
        // Subtracting cannot wrap, since pos_ never passes the end. With 10 bytes and pos_ at 8, a
        // U16 still fits and a U32 throws.
        if (in_.size() - pos_ < n) throw FormatError("voice message cut short");
    }
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
};

bool Finite(float f) { return std::isfinite(f); }

}  // namespace

// The limit is inclusive and applies per component, not to the vector's length. The Finite test is
// needed for NaN, which compares false against kMaxCoordinate and would otherwise pass.
bool IsUsablePosition(const std::array<float, 3>& p) {
    for (float f : p)
        if (!Finite(f) || std::fabs(f) > kMaxCoordinate) return false;
    return true;
}

// A SignOut with requestId 5 becomes 02 05 00 00 00. Fields that the type does not carry are
// dropped without notice.
Bytes Encode(const Message& m) {
    Writer w;
    w.U8(static_cast<std::uint8_t>(m.type));
    switch (m.type) {
        case Type::SignIn:
            w.U32(m.requestId);
            w.Text(m.user);
            w.Text(m.displayName);
            w.Text(m.token);
            break;
        case Type::SignOut:
        case Type::LeaveAll:
            w.U32(m.requestId);
            break;
        case Type::Join:
            w.U32(m.requestId);
            w.Text(m.channel);
            w.U8(m.positional ? 1 : 0);
            w.F32(m.audibleDistance);
            w.F32(m.conversationalDistance);
            w.F32(m.fadeIntensity);
            w.U8(static_cast<std::uint8_t>(m.fadeModel));
            w.Text(m.token);
            break;
        case Type::Transmit:
            w.Text(m.channel);
            break;
        case Type::Position:
            w.Text(m.channel);
            w.Vec(m.position);
            w.Vec(m.forward);
            break;
        case Type::Audio:
            // The server's copy names the channel, the sender and its position in the channel.
            w.Text(m.channel);
            w.Text(m.user);
            // The three position floats follow even when the flag is 0, so the layout does not
            // depend on it.
            w.U8(m.hasPosition ? 1 : 0);
            w.Vec(m.position);
            w.U32(m.sequence);
            w.Blob(m.opus);
            break;
        case Type::Reply:
            w.U32(m.requestId);
            w.U8(m.ok ? 1 : 0);
            w.Text(m.error);
            break;
        case Type::ParticipantAdded:
        case Type::ParticipantRemoved:
            w.Text(m.channel);
            w.Text(m.user);
            break;
    }
    // out is a member of a local, which a plain return would copy; the move hands over its buffer.
    return std::move(w.out);
}

// Fields that the decoded type does not carry keep Message's defaults.
Message Decode(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    Message m;
    // The raw byte is kept for the error text. Casting it is well defined for every value because
    // Type has a fixed underlying type, and unlisted values reach the default case.
    const std::uint8_t type = r.U8();
    m.type = static_cast<Type>(type);
    switch (m.type) {
        case Type::SignIn:
            m.requestId = r.U32();
            m.user = r.Text();
            m.displayName = r.Text();
            m.token = r.Text();
            break;
        case Type::SignOut:
        case Type::LeaveAll:
            m.requestId = r.U32();
            break;
        case Type::Join: {
            m.requestId = r.U32();
            m.channel = r.Text();
            m.positional = r.Flag();
            m.audibleDistance = r.F32();
            m.conversationalDistance = r.F32();
            m.fadeIntensity = r.F32();
            const std::uint8_t model = r.U8();
            // Tested as a number before the cast, so fadeModel only ever holds a named value.
            if (model > static_cast<std::uint8_t>(FadeModel::LinearByDistance))
                throw FormatError("unknown fade model");
            m.fadeModel = static_cast<FadeModel>(model);
            m.token = r.Text();
            // Distances count only for positional channels; otherwise the floats are read and left
            // unchecked. Conversational 5, audible 50 and fade 1 pass, while audible 3 with
            // conversational 5 throws. The conversational distance needs no upper limit of its
            // own, as it may not exceed the audible one.
            if (m.positional &&
                !(Finite(m.audibleDistance) && Finite(m.conversationalDistance) &&
                  Finite(m.fadeIntensity) && m.conversationalDistance > 0 &&
                  m.audibleDistance >= m.conversationalDistance && m.fadeIntensity >= 0 &&
                  m.audibleDistance <= kMaxCoordinate && m.fadeIntensity <= 100))
                throw FormatError("unusable positional channel properties");
            break;
        }
        case Type::Transmit:
            m.channel = r.Text();
            break;
        case Type::Position:
            m.channel = r.Text();
            m.position = r.Vec();
            m.forward = r.Vec();
            // Not on the wire for this type: the message itself implies a position.
            m.hasPosition = true;
            if (!IsUsablePosition(m.position) || !IsUsablePosition(m.forward))
                throw FormatError("unusable position");
            break;
        case Type::Audio:
            m.channel = r.Text();
            m.user = r.Text();
            m.hasPosition = r.Flag();
            m.position = r.Vec();
            m.sequence = r.U32();
            m.opus = r.Blob();
            if (m.hasPosition && !IsUsablePosition(m.position))
                throw FormatError("unusable position");
            break;
        case Type::Reply:
            m.requestId = r.U32();
            m.ok = r.Flag();
            m.error = r.Text();
            break;
        case Type::ParticipantAdded:
        case Type::ParticipantRemoved:
            m.channel = r.Text();
            m.user = r.Text();
            break;
        default:
            throw FormatError("unknown voice message type " + std::to_string(type));
    }
    // Runs after every known type, so a case that reads fewer fields than Encode wrote fails here
    // instead of passing unnoticed.
    r.End();
    return m;
}

}  // namespace VoiceWire
