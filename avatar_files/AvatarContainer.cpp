/*
 * Opens avatar containers encrypted with AES-256-GCM and supplies the key for them from the
 * settings. A container is a 12-byte nonce, the encrypted bytes and a 16-byte tag, in that order.
 * GetEncryptionKey decodes and checks the key, which the caller then passes to Decrypt or
 * DecryptInto. The tag can only be checked after all bytes are decrypted, so a failure at any
 * point of the decryption wipes the output before the exception leaves.
 */
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "avatar_files/TarnUtil.h"
#include "engine/Settings.h"

namespace TarnSystem {

namespace {

constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kKeyBytes = 32;

bool IsBase64Letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// OpenSSL's block decoder skips white space and does not look at padding, so the text is held
// to the strict form first: groups of four letters, "=" only as the last one or two.
std::vector<std::uint8_t> DecodeBase64Strict(const std::string& text) {
    const FormatError bad("The avatar container key is not valid Base64.");
    if (text.size() % 4 != 0) throw bad;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '=') {
            // Refuses "=" before the last two places, and in the last but one unless another
            // follows: "QQ==" and "QUI=" pass, "QQ=A" does not.
            if (i + 2 < text.size() || (i + 2 == text.size() && text.back() != '=')) throw bad;
            padding++;
        } else if (!IsBase64Letter(c)) {
            throw bad;
        }
    }
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    // Empty text is valid Base64 for no bytes; GetEncryptionKey then refuses it by its length.
    if (text.empty()) return out;
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0 || static_cast<std::size_t>(n) < padding) {
        OPENSSL_cleanse(out.data(), out.size());
        throw bad;
    }
    // The decoder counts padding as zero bytes. A 32-byte key is 44 letters with one "=", which
    // decodes to 33 bytes and is cut to 32.
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

// Takes the oldest queued error and empties the queue, so that a later failure on this thread does
// not report a stale one. With nothing queued the text is `what` alone.
std::string OpenSslError(const char* what) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return what;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

}  // namespace

std::vector<std::uint8_t> TarnUtil::GetEncryptionKey() {
    std::string text = engine::Settings::Current().AvatarContainerKey();
    std::vector<std::uint8_t> key = DecodeBase64Strict(text);
    OPENSSL_cleanse(text.data(), text.size());
    // A key of the wrong length is wiped before it is refused. A good one goes to the caller, who
    // is left to wipe it.
    if (key.size() != kKeyBytes) {
        OPENSSL_cleanse(key.data(), key.size());
        throw InvalidOperationError("VrmEncryptionKeyは32バイトである必要があります。");
    }
    return key;
}

std::vector<std::uint8_t> TarnUtil::Decrypt(std::span<const std::uint8_t> encryptedData,
                                            std::span<const std::uint8_t> key) {
    std::vector<std::uint8_t> plain;
    DecryptInto(encryptedData, key, plain);
    return plain;
}

// `encryptedData` must not view `plain`, which is resized and overwritten while the input is still
// being read.
void TarnUtil::DecryptInto(std::span<const std::uint8_t> encryptedData,
                           std::span<const std::uint8_t> key, std::vector<std::uint8_t>& plain) {
    // Both argument checks come before the buffer is touched, so `plain` keeps its content when
    // they throw.
    if (key.size() != kKeyBytes) throw std::invalid_argument("AES-256のキーは32バイト必要です。");
    if (encryptedData.size() < kNonceBytes + kTagBytes)
        throw std::invalid_argument("暗号化データが不正です。");

    const std::uint8_t* nonce = encryptedData.data();
    const std::uint8_t* cipher = encryptedData.data() + kNonceBytes;
    // Cannot go below zero after the check above. A container of 100 bytes holds 72 encrypted ones
    // with the tag at offset 84; one of exactly 28 holds none, and only its tag is checked.
    std::size_t length = encryptedData.size() - kNonceBytes - kTagBytes;
    const std::uint8_t* tag = cipher + length;
    // The cipher writes straight into the caller's buffer: it is sized once (kept when it is
    // large enough already) and nothing is copied after.
    plain.resize(length);
    try {
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
        if (!ctx) throw std::runtime_error(OpenSslError("EVP_CIPHER_CTX_new"));
        // Three steps, because the nonce length belongs to the chosen cipher and has to be set
        // before the nonce itself is read.
        if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes),
                                nullptr) != 1 ||
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1)
            throw std::runtime_error(OpenSslError("AES-256-GCM could not be set up"));
        // The cipher takes at most INT_MAX bytes per call.
        std::size_t done = 0;
        while (done < length) {
            // Pieces of at most 1 GiB fit an int; 2.5 GiB takes three rounds. GCM works as a
            // stream, so each call must give back as many bytes as it was given.
            int chunk = static_cast<int>(std::min<std::size_t>(length - done, 1u << 30));
            int written = 0;
            if (EVP_DecryptUpdate(ctx.get(), plain.data() + done, &written, cipher + done, chunk) !=
                    1 ||
                written != chunk)
                throw std::runtime_error(OpenSslError("AES-256-GCM decryption failed"));
            done += static_cast<std::size_t>(written);
        }
        // The expected tag has to be in place before the final call, which compares it. The cast
        // is only for the parameter's type; the tag is read, not changed.
        if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                                const_cast<std::uint8_t*>(tag)) != 1)
            throw std::runtime_error(OpenSslError("The authentication tag could not be set"));
        int finalBytes = 0;
        // Until this succeeds, the bytes in `plain` are unverified.
        if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + done, &finalBytes) != 1) {
            ERR_clear_error();
            throw std::runtime_error("The authentication tag does not match");
        }
    } catch (const std::exception&) {
        // Wiping comes before clear(), which sets the size to zero and would leave nothing to wipe
        // while the bytes stayed in memory.
        OPENSSL_cleanse(plain.data(), plain.size());
        plain.clear();
        // Callers see one error type for any failure in the block, with the cause nested inside
        // it. This works only within the handler, where the cause is still the current exception.
        std::throw_with_nested(CryptographicError("復号または認証タグの検証に失敗しました。"));
    }
}

}  // namespace TarnSystem
