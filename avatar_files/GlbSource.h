#pragma once
// The parts of a GLB file that the name and thumbnail readers touch, read from a file or from
// bytes in memory without ever taking the whole file: a little-endian number, or a run of bytes
// that must lie wholly within the file (checked before any memory is taken for it).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace TarnSystem::detail {

inline constexpr std::uint32_t kGlbMagic = 0x46546C67;   // "glTF"
inline constexpr std::uint32_t kJsonChunk = 0x4E4F534A;  // "JSON"
inline constexpr std::uint32_t kBinChunk = 0x004E4942;   // "BIN\0"

class GlbSource {
  public:
    virtual ~GlbSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Exactly `count` bytes at `offset`; throws when the file ends before them.
    std::vector<std::uint8_t> Read(std::uint64_t offset, std::uint64_t count);
    std::uint32_t ReadU32(std::uint64_t offset);
    // The JSON chunk's text (its length at 12, the text from 20), after checking the length
    // against the file.
    std::string ReadJsonChunk(std::uint32_t length);

  protected:
    virtual void ReadInto(std::uint64_t offset, std::uint8_t* out, std::size_t count) = 0;
};

class BytesSource final : public GlbSource {
  public:
    explicit BytesSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }

  protected:
    void ReadInto(std::uint64_t offset, std::uint8_t* out, std::size_t count) override;

  private:
    std::span<const std::uint8_t> bytes_;
};

class FileSource final : public GlbSource {
  public:
    explicit FileSource(const std::filesystem::path& path);
    std::uint64_t Size() const override { return size_; }

  protected:
    void ReadInto(std::uint64_t offset, std::uint8_t* out, std::size_t count) override;

  private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD, for log lines that
// quote file contents.
std::string ValidUtf8(const std::string& text);

}  // namespace TarnSystem::detail
