// The avatar container: the key setting and AES-256-GCM opening.
#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "avatar_builder.h"
#include "avatar_files/TarnUtil.h"
#include "engine/Settings.h"
#include "test_waits.h"

namespace {

using hollowfen::test::Base64;
using hollowfen::test::ErrorOf;
using hollowfen::test::RandomContainerKey;
using hollowfen::test::SealContainer;
using TarnSystem::CryptographicError;
using TarnSystem::TarnUtil;

// Every two digits make one byte, so "cea7" becomes 0xce, 0xa7. An odd digit at the end is
// dropped.
std::vector<std::uint8_t> Hex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// GetEncryptionKey takes no argument and reads the current settings, so a test chooses the key by
// publishing a fresh Settings object with only this value set. It stays in force until the next
// Set.
void SetKeySetting(const std::string& text) {
    engine::Settings settings;
    settings.SetValue(engine::Settings::kAvatarContainerKey, text);
    engine::Settings::Set(settings);
}

TEST(AvatarContainerTest, KeySettingDecodesStrictlyToThirtyTwoBytes) {
    std::vector<std::uint8_t> key = RandomContainerKey();
    SetKeySetting(Base64(key));
    EXPECT_EQ(TarnUtil::GetEncryptionKey(), key);

    const char* const wrongLength = "VrmEncryptionKeyは32バイトである必要があります。";
    struct Case {
        std::string setting;
        std::string error;
    };
    // Thirty-two bytes encode to 44 characters ending in one '=', so the row cut to 43 characters
    // spoils only the padding. Blanks and line ends are refused, not trimmed, and padding may not
    // stand in the middle. Sixteen bytes are valid Base64 but fail on their length.
    const Case cases[] = {
        {Base64(std::vector<std::uint8_t>(16, 7)), wrongLength},
        {"", wrongLength},  // no key is built in
        {Base64(key).substr(0, 43) + "!", "The avatar container key is not valid Base64."},
        {" " + Base64(key), "The avatar container key is not valid Base64."},
        {Base64(key) + "\n", "The avatar container key is not valid Base64."},
        {"QUJD=RFQ", "The avatar container key is not valid Base64."},
    };
    for (const Case& c : cases) {
        SetKeySetting(c.setting);
        EXPECT_EQ(ErrorOf([] { TarnUtil::GetEncryptionKey(); }), c.error) << c.setting;
    }
    // The loop compared messages; these two checks pin the types, which callers can catch
    // separately: a wrong length is an InvalidOperationError, undecodable text a FormatError.
    SetKeySetting(Base64(std::vector<std::uint8_t>(16, 7)));
    EXPECT_THROW(TarnUtil::GetEncryptionKey(), TarnSystem::InvalidOperationError);
    SetKeySetting("not base64!");
    EXPECT_THROW(TarnUtil::GetEncryptionKey(), TarnSystem::FormatError);
}

TEST(AvatarContainerTest, OpensContainersOfEverySize) {
    // AES-256-GCM with an all-zero key and nonce over 16 zero bytes, from the GCM test vectors.
    std::vector<std::uint8_t> zeroKey(32, 0);
    // The three rows are the container's layout: a 12-byte nonce, the encrypted body and a 16-byte
    // tag.
    std::vector<std::uint8_t> known =
        Hex("000000000000000000000000"
            "cea7403d4d606b6e074ec5d3baf39d18"
            "d0d1c8a799996bf0265b98b5d48ab919");
    EXPECT_EQ(TarnUtil::Decrypt(known, zeroKey), std::vector<std::uint8_t>(16, 0));

    std::vector<std::uint8_t> key = RandomContainerKey();
    // The sizes sit around the 16-byte AES block: nothing, one byte, one short of a block, exactly
    // one block, and then many blocks.
    for (std::size_t size : {0u, 1u, 15u, 16u, 1000u, 70000u}) {
        std::vector<std::uint8_t> plain(size);
        // The cast wraps at 256: index 8 gives 255 and index 9 gives 30. Since 31 is odd, all 256
        // values occur before the pattern repeats, so shifted or swapped blocks show up.
        for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<std::uint8_t>(i * 31 + 7);
        std::vector<std::uint8_t> sealed = SealContainer(plain, key);
        // GCM does not pad, so the container is larger than its content by just the nonce and the
        // tag, 12 + 16.
        ASSERT_EQ(sealed.size(), size + 28);
        EXPECT_EQ(TarnUtil::Decrypt(sealed, key), plain) << size;
    }

    // Into one buffer, opened again and again: its memory is kept once it is large enough, and
    // a failure leaves it empty.
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint8_t> big(70000, 9);
    TarnUtil::DecryptInto(SealContainer(big, key), key, buffer);
    EXPECT_EQ(buffer, big);
    // The large container goes first so that the buffer already has room for the small one; an
    // unchanged address then proves that nothing was allocated anew.
    const std::uint8_t* memory = buffer.data();
    std::vector<std::uint8_t> small(1000, 3);
    TarnUtil::DecryptInto(SealContainer(small, key), key, buffer);
    EXPECT_EQ(buffer, small);
    EXPECT_EQ(buffer.data(), memory);
    std::vector<std::uint8_t> tampered = SealContainer(big, key);
    // Byte 20 lies in the encrypted body. The buffer still holds the small plaintext at this
    // point, so finding it empty shows that a failure also clears older content.
    tampered[20] ^= 1;
    EXPECT_THROW(TarnUtil::DecryptInto(tampered, key, buffer), CryptographicError);
    EXPECT_TRUE(buffer.empty());
}

TEST(AvatarContainerTest, RefusesBadKeysAndShortDataBeforeDecrypting) {
    std::vector<std::uint8_t> key = RandomContainerKey();
    std::vector<std::uint8_t> good = SealContainer(std::vector<std::uint8_t>(10, 1), key);
    const std::string badKey = "AES-256のキーは32バイト必要です。";
    const std::string badData = "暗号化データが不正です。";
    struct Case {
        std::vector<std::uint8_t> data;
        std::vector<std::uint8_t> key;
        std::string error;
    };
    // The second row is wrong in both key and data and expects the key's message, which fixes the
    // order of the checks. Twenty-seven bytes is one short of the smallest container, 12 + 16.
    const Case cases[] = {
        {good, std::vector<std::uint8_t>(31, 1), badKey},
        {std::vector<std::uint8_t>(5, 0), std::vector<std::uint8_t>(31, 1), badKey},  // key first
        {good, {}, badKey},
        {std::vector<std::uint8_t>(27, 0), key, badData},
        {{}, key, badData},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { TarnUtil::Decrypt(c.data, c.key); }), c.error);
        EXPECT_THROW(TarnUtil::Decrypt(c.data, c.key), std::invalid_argument);
    }
}

TEST(AvatarContainerTest, OneChangedBitAnywhereFailsWithoutOutput) {
    std::vector<std::uint8_t> key = RandomContainerKey();
    std::vector<std::uint8_t> plain(100, 42);
    std::vector<std::uint8_t> sealed = SealContainer(plain, key);
    struct Case {
        const char* where;
        std::size_t byte;
    };
    // With 100 bytes of content the nonce is bytes 0 to 11, the body 12 to 111 and the tag 112 to
    // 127. The rows hit the first and last byte of each part, and one in the middle of the body.
    const Case cases[] = {{"nonce", 0},
                          {"nonce", 11},
                          {"body", 12},
                          {"body", 60},
                          {"body", 12 + 99},
                          {"tag", 12 + 100},
                          {"tag", sealed.size() - 1}};
    for (const Case& c : cases) {
        for (int bit : {0, 7}) {
            std::vector<std::uint8_t> tampered = sealed;
            tampered[c.byte] ^= static_cast<std::uint8_t>(1 << bit);
            // These values stand in for earlier content: the assignment below happens only if
            // Decrypt returns, so they must still be there after the throw.
            std::vector<std::uint8_t> out = {1, 2, 3};
            try {
                out = TarnUtil::Decrypt(tampered, key);
                ADD_FAILURE() << c.where << " byte " << c.byte << " opened";
            } catch (const CryptographicError& e) {
                EXPECT_STREQ(e.what(), "復号または認証タグの検証に失敗しました。");
                // The underlying failure travels as the cause.
                EXPECT_NO_THROW({
                    try {
                        // rethrow_if_nested does nothing when the exception carries no cause, so
                        // reaching the next line means that the cause is absent.
                        std::rethrow_if_nested(e);
                        ADD_FAILURE() << "no cause";
                    } catch (const std::exception&) {
                    }
                });
            }
            EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3}));
        }
    }
    // The wrong key fails the same way.
    EXPECT_THROW(TarnUtil::Decrypt(sealed, RandomContainerKey()), CryptographicError);
    // The smallest container: nonce and tag around nothing.
    std::vector<std::uint8_t> empty = SealContainer({}, key);
    EXPECT_EQ(empty.size(), 28u);
    // An empty result is a valid answer here; failure is told by the exception and never by an
    // empty vector.
    EXPECT_TRUE(TarnUtil::Decrypt(empty, key).empty());
}

}  // namespace
