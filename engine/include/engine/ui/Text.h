#pragma once
// Text measurement: a font face read with FreeType and shaped with HarfBuzz, so widths, line
// heights and wrapping follow the real glyphs (Japanese included) at any font size.
//
// Immutable after loading; measuring is const and safe from one thread at a time (the panel's).
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct TextLine {
    std::string text;
    float width = 0.0f;
};

struct TextLayout {
    std::vector<TextLine> lines;
    float width = 0.0f;   // the widest line
    float height = 0.0f;  // lines × line height
    float lineHeight = 0.0f;
};

class Font {
  public:
    // Throws std::runtime_error naming the file when it cannot be read as a font.
    static std::shared_ptr<const Font> Load(const std::filesystem::path& file);
    // The system's IPA Gothic (Debian's fonts-ipafont-gothic), or the file named by the
    // environment variable HOLLOWFEN_UI_FONT. Throws std::runtime_error saying which files were
    // looked for and which package provides them when none is there.
    static std::shared_ptr<const Font> LoadDefault();
    // The default font, loaded once (per engine context) for every panel and the overlay.
    static const std::shared_ptr<const Font>& Default();

    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const std::filesystem::path& file() const { return file_; }
    // The advance width of one line of text at a font size (pixels per em).
    float MeasureWidth(std::string_view utf8, float fontSize) const;
    float LineHeight(float fontSize) const;
    // Lines of the text at a font size: broken at line feeds, and when `maxWidth` is given
    // (wrapping), also where a line would grow wider than it: after blanks, and between
    // characters of scripts written without blanks (CJK). A word wider than the width stands on a
    // line of its own. Never splits a character.
    TextLayout Layout(std::string_view utf8, float fontSize, float maxWidth = -1.0f) const;

  private:
    struct Impl;
    explicit Font(std::unique_ptr<Impl> impl, std::filesystem::path file);
    // Advance in font units of a run of text, from a cache of shaped runs.
    double Advance(std::string_view utf8) const;

    std::unique_ptr<Impl> impl_;
    std::filesystem::path file_;
    mutable std::mutex cacheMutex_;
    mutable std::map<std::string, double, std::less<>> advanceCache_;
};

}  // namespace engine
