#include "avatar_files/GlbSource.h"

#include <cstring>
#include <stdexcept>

namespace TarnSystem::detail {

namespace {
const char* const kEndOfFile = "Unable to read beyond the end of the stream.";
}

std::vector<std::uint8_t> GlbSource::Read(std::uint64_t offset, std::uint64_t count) {
    std::uint64_t size = Size();
    if (offset > size || count > size - offset) throw std::out_of_range(kEndOfFile);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
    if (count > 0) ReadInto(offset, out.data(), out.size());
    return out;
}

std::uint32_t GlbSource::ReadU32(std::uint64_t offset) {
    std::vector<std::uint8_t> b = Read(offset, 4);
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::string GlbSource::ReadJsonChunk(std::uint32_t length) {
    if (length >= 0x80000000u)
        throw std::length_error("The JSON chunk length " + std::to_string(length) +
                                " is 2^31 or more.");
    std::vector<std::uint8_t> bytes = Read(20, length);
    return std::string(bytes.begin(), bytes.end());
}

void BytesSource::ReadInto(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    std::memcpy(out, bytes_.data() + offset, count);
}

FileSource::FileSource(const std::filesystem::path& path) : in_(path, std::ios::binary) {
    if (!in_) throw std::runtime_error("The file cannot be opened: " + path.filename().string());
    in_.seekg(0, std::ios::end);
    std::streamoff end = in_.tellg();
    if (end < 0) throw std::runtime_error("The file cannot be read: " + path.filename().string());
    size_ = static_cast<std::uint64_t>(end);
}

void FileSource::ReadInto(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count)))
        throw std::out_of_range(kEndOfFile);
}

std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char c = s[i];
        std::size_t length = c < 0x80           ? 1
                             : (c >> 5) == 0x6  ? 2
                             : (c >> 4) == 0xE  ? 3
                             : (c >> 3) == 0x1E ? 4
                                                : 0;
        bool ok = length > 0 && i + length <= n;
        for (std::size_t k = 1; ok && k < length; ++k) ok = (s[i + k] & 0xC0) == 0x80;
        if (ok && length > 1) {
            std::uint32_t cp = c & (0xFF >> (length + 1));
            for (std::size_t k = 1; k < length; ++k) cp = cp << 6 | (s[i + k] & 0x3F);
            // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
            static const std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= kMin[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (ok) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            i += 1;
        }
    }
    return out;
}

}  // namespace TarnSystem::detail
