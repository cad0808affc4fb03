// The voice path's plain parts: addresses, wire messages, tokens, the gain and level tables, the
// speaking energy, the codec with its concealment and the slider levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "servers/voice_server/VoiceToken.h"
#include "voice/VivoxVoiceManager.h"
#include "voice/sdk/VoiceAudio.h"
#include "voice/wire/VoiceAddress.h"
#include "voice/wire/VoiceWire.h"

namespace {

using namespace VoiceWire;

TEST(VoiceAddress, EscapesEverythingOutsideTheSafeSetAndReadsBackOnlyTheCanonicalForm) {
    // Letters, digits and the marks - _ . ~ pass through unescaped.
    EXPECT_EQ(UserAddress("hollowfen", "voice.test", "p-1_A.b~"),
              "hvx:user/hollowfen/p-1_A.b~@voice.test");
    // The slash and the @ separate the parts of an address, so inside a name they become %2F and
    // %40.
    EXPECT_EQ(ChannelAddress("iss", "d", "r/1@x_3D"), "hvx:channel/iss/r%2F1%40x_3D@d");
    // Escaping works on UTF-8 bytes: the one character gives three escapes. A space becomes %20,
    // not a plus sign, and the percent sign itself becomes %25.
    EXPECT_EQ(UserAddress("i", "d", "名 %"), "hvx:user/i/%E5%90%8D%20%25@d");
    EXPECT_EQ(UserAddress("i", "d", ""), "hvx:user/i/@d");

    const auto parsed = ParseAddress("hvx:channel/iss/r%2F1%40x_3D@d");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->kind, AddressKind::Channel);
    EXPECT_EQ(parsed->issuer, "iss");
    EXPECT_EQ(parsed->name, "r/1@x_3D");
    EXPECT_EQ(parsed->domain, "d");

    // Among these are addresses without a name, without a domain or with a slash too many. %41 is
    // refused because "A" needs no escape, and %e5 because its hex digits are lower case. With one
    // spelling per name, addresses can be compared as text.
    for (const char* bad :
         {"", "hvx:user/i@d", "hvx:user/i/p", "sip:.i.p.@d", "hvx:user/i/p/q@d", "hvx:user/i/%41@d",
          "hvx:user/i/%4@d", "hvx:user/i/%e5@d", "hvx:user/i/a b@d", "hvx:room/i/p@d"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseAddress(bad));
    }
}

// Takes ints so that the rows below can mix numbers and characters. Values must fit a byte, as the
// cast drops the rest.
Bytes Raw(std::initializer_list<int> bytes) {
    Bytes out;
    for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

TEST(VoiceWire, MessagesRoundTripAndMalformedOnesAreRefused) {
    Message audio;
    audio.type = Type::Audio;
    audio.channel = "hvx:channel/i/r_3D@d";
    audio.user = "hvx:user/i/p@d";
    audio.hasPosition = true;
    audio.position = {1.5f, -2.0f, 30.0f};
    audio.sequence = 77;
    audio.opus = {1, 2, 3};
    // A message has to survive encoding and decoding with its optional position, its sequence
    // number and its sound bytes.
    const Message back = Decode(Encode(audio));
    EXPECT_EQ(back.channel, audio.channel);
    EXPECT_EQ(back.user, audio.user);
    EXPECT_EQ(back.position, audio.position);
    EXPECT_EQ(back.sequence, 77u);
    EXPECT_EQ(back.opus, audio.opus);

    Message join;
    join.type = Type::Join;
    join.requestId = 9;
    join.channel = "c";
    join.positional = true;
    join.audibleDistance = 32;
    join.conversationalDistance = 2;
    join.fadeIntensity = 1;
    join.fadeModel = FadeModel::InverseByDistance;
    join.token = "t";
    // Only the request id is compared. That Decode doesn't throw shows that the join's other
    // fields were read to the end.
    EXPECT_EQ(Decode(Encode(join)).requestId, 9u);

    Message position;
    position.type = Type::Position;
    position.channel = "c";
    Bytes nan = Encode(position);
    // The first coordinate (after type, length and "c") becomes NaN, then 1e30.
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), 1e30f,
                            std::numeric_limits<float>::infinity()};
    // 1e30 is a finite number, so Decode has to limit the size of a coordinate as well as refuse
    // NaN and infinity.
    for (float v : values) {
        Bytes bytes = nan;
        // Offset 4 is one byte of type, two of length and one for "c". The bytes are copied
        // because the buffer gives no alignment for a float.
        std::memcpy(bytes.data() + 4, &v, 4);
        EXPECT_THROW(Decode(bytes), FormatError) << v;
    }

    Bytes oversized = Encode(audio);
    // Five bytes are two of length and the three of audio.opus.
    oversized.resize(oversized.size() - 5);  // drop the Opus length and bytes
    const std::uint16_t big = 1276;
    // The length goes low byte first: 1276 is 0x04FC, so FC and then 04.
    oversized.push_back(static_cast<std::uint8_t>(big));
    oversized.push_back(static_cast<std::uint8_t>(big >> 8));
    // The announced bytes are really there, so the refusal is due to the size and not to a length
    // that runs past the end.
    oversized.insert(oversized.end(), 1276, 0);
    EXPECT_THROW(Decode(oversized), FormatError);

    // Malformed input, the empty buffer included, gives FormatError, so a reader of the wire has
    // one exception type to catch.
    for (const Bytes& bad : {Raw({}), Raw({200}), Raw({2, 1, 0}), Raw({2, 1, 0, 0, 0, 9}),
                             Raw({5, 9, 0, 'a'}), Raw({64, 1, 0, 0, 0, 2, 0, 0})}) {
        EXPECT_THROW(Decode(bad), FormatError);
    }
}

TEST(VoiceToken, SignedClaimsVerifyAndForgeriesDoNot) {
    VoiceToken::Claims claims{"join", "hvx:user/i/p@d", "hvx:channel/i/r_3D@d", 1700000000, "abc"};
    const std::string token = VoiceToken::Sign("secret", claims);
    // Verify checks the signature and not the clock: this fixed expiry has passed and the token
    // still verifies. The caller has to compare expiresAt with the present time.
    const auto back = VoiceToken::Verify("secret", token);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->action, "join");
    EXPECT_EQ(back->user, claims.user);
    EXPECT_EQ(back->channel, claims.channel);
    EXPECT_EQ(back->expiresAt, 1700000000);
    EXPECT_EQ(back->nonce, "abc");

    EXPECT_FALSE(VoiceToken::Verify("other secret", token));
    std::string flipped = token;
    // Index 5 lies behind the three characters of "v2.". The choice makes sure that the character
    // changes: a 0 becomes 1, anything else becomes 0.
    flipped[5] = flipped[5] == '0' ? '1' : '0';  // a changed claim
    EXPECT_FALSE(VoiceToken::Verify("secret", flipped));
    for (const char* bad : {"", "v2.", "v2.00", "v1.abc", "v2.zz.00"})
        EXPECT_FALSE(VoiceToken::Verify("secret", bad)) << bad;
    claims.user = "a\nb";
    // Sign throws on a line break in the user instead of making a token, so callers must be ready
    // for the exception.
    EXPECT_THROW(VoiceToken::Sign("secret", claims), std::invalid_argument);
}

TEST(VoiceMix, PositionalGainFollowsTheInverseFadeAndEndsAtTheAudibleDistance) {
    // Up to the conversational distance the gain is 1. Beyond it the gain is that distance divided
    // by the real one: 2/4 is 0.5, 2/16 is 0.125 and 2/32 is 0.0625.
    VoiceSdk::Channel3DProperties p;
    p.audibleDistance = 32;
    p.conversationalDistance = 2;
    p.audioFadeIntensity = 1.0f;
    struct Case {
        float distance;
        float gain;
    };
    // The audible distance still counts as heard: 32 gives 0.0625 and 32.01 gives 0, a step and
    // not a fade. A NaN distance is silent.
    for (const Case& c :
         {Case{0, 1}, Case{2, 1}, Case{4, 0.5f}, Case{16, 0.125f}, Case{32, 0.0625f},
          Case{32.01f, 0}, Case{1000, 0}, Case{std::numeric_limits<float>::quiet_NaN(), 0}}) {
        SCOPED_TRACE(c.distance);
        EXPECT_NEAR(VoiceSdk::PositionalGain(p, c.distance), c.gain, 1e-6);
    }
    // Levels are decibels of amplitude, 10 to the power of level/20, so -20 gives 0.1. A level
    // above 0 doesn't amplify: 12 still gives 1.
    EXPECT_NEAR(VoiceSdk::LevelGain(0), 1.0f, 1e-6);
    EXPECT_NEAR(VoiceSdk::LevelGain(-20), 0.1f, 1e-6);
    EXPECT_NEAR(VoiceSdk::LevelGain(-50), 0.0031623f, 1e-6);
    EXPECT_NEAR(VoiceSdk::LevelGain(12), 1.0f, 1e-6);
}

TEST(VoiceMix, SliderValuesBecomeDeviceLevelsRoundedHalfToEven) {
    struct Case {
        float slider;
        int level;
    };
    // The level is slider/2 - 50. The odd sliders land on a half and go to the even neighbour: 1
    // gives -49.5 and so -50, 3 gives -48.5 and so -48, 99 gives -0.5 and so 0.
    for (const Case& c :
         {Case{0, -50}, Case{1, -50}, Case{3, -48}, Case{50, -25}, Case{99, 0}, Case{100, 0}}) {
        EXPECT_EQ(TarnSystem::VivoxVoiceManager::SliderToLevel(c.slider), c.level) << c.slider;
    }
}

TEST(VoiceAudio, EnergyCodecAndConcealment) {
    VoiceSdk::Frame silence{};
    VoiceSdk::Frame tone{};
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(2 * 3.14159265f * 440.0f * static_cast<float>(i) / 48000.0f);
    EXPECT_EQ(VoiceSdk::FrameEnergy(silence), 0.0);
    // The mean square of this tone is only 0.125, so the energy is on a scale of its own, with 1
    // as its upper end.
    EXPECT_GT(VoiceSdk::FrameEnergy(tone), 0.8);
    EXPECT_LE(VoiceSdk::FrameEnergy(tone), 1.0);

    // With discontinuous transmission off the encoder may not skip a frame, which is why an empty
    // packet below is a failure.
    VoiceSdk::VoiceEncoder encoder(/*dtx=*/false);
    VoiceSdk::VoiceDecoder decoder;
    VoiceSdk::Frame out{};
    // The codec delays the sound and needs a few frames to settle, so the energy is measured on
    // the last of five.
    for (int i = 0; i < 5; ++i) {
        const auto packet = encoder.Encode(tone);
        ASSERT_FALSE(packet.empty());
        ASSERT_LE(packet.size(), VoiceWire::kMaxOpusBytes);
        EXPECT_TRUE(decoder.Decode(packet, out));
    }
    EXPECT_GT(VoiceSdk::FrameEnergy(out), 0.7);
    // Garbage and a 10 ms packet are lost frames, concealed from what came before.
    const std::uint8_t garbage[] = {0xff, 0xff, 0xff};
    EXPECT_FALSE(decoder.Decode(garbage, out));
    // Decode returns false but still fills the frame. The bound is lower than before because
    // concealed sound may already be fading.
    EXPECT_GT(VoiceSdk::FrameEnergy(out), 0.3);
    // An empty packet stands for a frame that never arrived.
    EXPECT_FALSE(decoder.Decode({}, out));
    for (float s : out) ASSERT_TRUE(std::isfinite(s));
}

TEST(VoiceAudio, TheJitterBufferPutsFramesBackInOrderAndReportsTheMissingOne) {
    VoiceSdk::VoiceJitterBuffer jitter;
    // One-byte payloads serve as marks to recognise the frames by. None is 0, since 0 stands for a
    // missing frame below.
    const std::uint8_t a[] = {1}, b[] = {2}, d[] = {4};
    jitter.Put(10, a);
    jitter.Put(12, d);  // 11 is lost, 12 arrives early
    jitter.Put(13, b);
    std::vector<int> got;
    // Twelve takes for three frames leave room for the empty ones the buffer may give before it
    // starts.
    for (int i = 0; i < 12; ++i) {
        auto p = jitter.Take();
        got.push_back(p ? (*p)[0] : 0);
    }
    // Whatever the buffer's own delay, 1 comes before 4 and 2 (sent as frame 13) after 4.
    auto at = [&](int v) { return std::find(got.begin(), got.end(), v) - got.begin(); };
    EXPECT_EQ(at(4) - at(1), 2);  // frame 11 came out as missing
    EXPECT_EQ(at(2) - at(4), 1);
    // A mark that isn't found gives position 12. Positions 9, 11 and 12 would pass both checks
    // above, so this one is needed to show that the last frame came out.
    EXPECT_LT(at(2), static_cast<long>(got.size()));
}

}  // namespace
