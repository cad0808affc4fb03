/*
 * Loads font files with FreeType, shapes UTF-8 text with HarfBuzz and breaks it into measured
 * lines. Advance does the shaping and caches its result in font units, keyed by the text alone;
 * MeasureWidth and LineHeight scale font units to the wanted size. Layout builds on both: it finds
 * the places where a line may break, then fills lines segment by segment. The cache sits behind a
 * mutex because const methods write to it. The default font is kept in the state of the current
 * EngineContext and loaded when first asked for.
 */
#include "engine/ui/Text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "engine/EngineContext.h"

namespace engine {

namespace {

// Where Debian's fonts-ipafont-gothic puts IPA Gothic, and the fontconfig alias it installs.
const char* const kDefaultFontFiles[] = {
    "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
    "/usr/share/fonts/truetype/fonts-japanese-gothic.ttf",
};

// Shaped runs kept per font; cleared when full so a long run of distinct texts (chat lines)
// cannot grow it without bound.
constexpr std::size_t kMaxCachedRuns = 8192;

// Judges by the lead byte alone: 0xE3 gives 3. A stray continuation byte (0x80 to 0xBF) counts as
// 1, so a scan over malformed text still moves forward.
std::size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Joins the payload bits without checking the continuation bytes; the caller must keep at + length
// inside s. E3 81 82 gives 0x3000 | 0x40 | 0x02 = 0x3042.
char32_t Decode(std::string_view s, std::size_t at, std::size_t length) {
    // The step through unsigned char matters: where char is signed, a byte above 0x7F would
    // otherwise be sign-extended into the high bits.
    auto b = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(s[at + i]));
    };
    switch (length) {
        case 2:
            return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3:
            return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        case 4:
            return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
                   (b(3) & 0x3F);
        default:
            return b(0);
    }
}

// Scripts written without blanks between words: a line may break before or after any of them.
bool BreaksAnywhere(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
           (c >= 0x20000 && c <= 0x3FFFF);
}

bool IsBlank(char32_t c) { return c == ' ' || c == '\t' || c == 0x3000; }

}  // namespace

// Handles stay null until their step in Load succeeds, so the destructor can also clean up a
// half-finished load.
struct Font::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_font_t* font = nullptr;
    double unitsPerEm = 1000.0;
    double lineHeightUnits = 1000.0;

    // Users go before what they use: the HarfBuzz font holds a reference to the FreeType face, and
    // closing the library would destroy any face still open in it.
    ~Impl() {
        if (font) hb_font_destroy(font);
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

Font::Font(std::unique_ptr<Impl> impl, std::filesystem::path file)
    : impl_(std::move(impl)), file_(std::move(file)) {}

// Defined here because destroying the unique_ptr needs the complete Impl.
Font::~Font() = default;

// Each failure throws std::runtime_error, and impl then releases whatever was already opened.
std::shared_ptr<const Font> Font::Load(const std::filesystem::path& file) {
    auto impl = std::make_unique<Impl>();
    if (FT_Init_FreeType(&impl->library) != 0) throw std::runtime_error("FreeType could not start");
    if (FT_New_Face(impl->library, file.c_str(), 0, &impl->face) != 0)
        throw std::runtime_error("cannot read the font file " + file.string());
    // MeasureWidth and LineHeight divide by the units per em, so zero must not get past this
    // point.
    if (!FT_IS_SCALABLE(impl->face) || impl->face->units_per_EM == 0)
        throw std::runtime_error("the font file " + file.string() + " is not a scalable font");
    impl->unitsPerEm = impl->face->units_per_EM;
    // The face's own line spacing (ascender + descender + gap), in font units.
    impl->lineHeightUnits = impl->face->height > 0 ? impl->face->height : impl->unitsPerEm;
    // HarfBuzz shapes on the face FreeType opened, with its own OpenType metrics (FreeType's
    // would need a pixel size set on the face).
    hb_face_t* face = hb_ft_face_create_referenced(impl->face);
    impl->font = hb_font_create(face);
    // The font took its own reference to the face, so the local one is dropped here.
    hb_face_destroy(face);
    // Shape in font units: sizes scale linearly, so one shaping serves every font size.
    hb_font_set_scale(impl->font, static_cast<int>(impl->unitsPerEm),
                      static_cast<int>(impl->unitsPerEm));
    return std::shared_ptr<const Font>(new Font(std::move(impl), file));
}

// The environment variable comes first, then the fixed paths in order. The first regular file
// decides: if Load throws on it, the later candidates are not tried.
std::shared_ptr<const Font> Font::LoadDefault() {
    std::string looked;
    if (const char* env = std::getenv("HOLLOWFEN_UI_FONT"); env && *env) {
        // With an error code, a path that cannot be examined counts as not found instead of
        // throwing.
        std::error_code ec;
        if (std::filesystem::is_regular_file(env, ec)) return Load(env);
        looked = std::string(env) + " (HOLLOWFEN_UI_FONT), ";
    }
    for (const char* file : kDefaultFontFiles) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(file, ec)) return Load(file);
        looked += std::string(file) + ", ";
    }
    // Every entry added to the list ends in ", ", so the last two characters are cut off.
    throw std::runtime_error("no UI font found (looked for " + looked.substr(0, looked.size() - 2) +
                             "); install the Debian package fonts-ipafont-gothic "
                             "(scripts/setup does) or name a font file in HOLLOWFEN_UI_FONT");
}

namespace {
struct DefaultFontState {
    std::shared_ptr<const Font> font;
};
}  // namespace

const std::shared_ptr<const Font>& Font::Default() {
    auto& state = EngineContext::Current().State<DefaultFontState>();
    // If loading throws, the state stays empty and the next call tries again.
    if (!state.font) state.font = LoadDefault();
    return state.font;
}

// Returns the sum of the glyph advances in font units. The lock is not held while shaping, so two
// threads may shape the same text at once; emplace then keeps the entry that came first.
double Font::Advance(std::string_view utf8) const {
    if (utf8.empty()) return 0.0;
    {
        std::lock_guard lock(cacheMutex_);
        if (auto it = advanceCache_.find(utf8); it != advanceCache_.end()) return it->second;
    }
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, utf8.data(), static_cast<int>(utf8.size()), 0,
                       static_cast<int>(utf8.size()));
    // Sets direction, script and language from the text itself; hb_shape needs a direction to be
    // set.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(impl_->font, buffer, nullptr, 0);
    unsigned int count = 0;
    hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    double advance = 0.0;
    for (unsigned int i = 0; i < count; ++i) advance += positions[i].x_advance;
    hb_buffer_destroy(buffer);
    std::lock_guard lock(cacheMutex_);
    if (advanceCache_.size() >= kMaxCachedRuns) advanceCache_.clear();
    advanceCache_.emplace(std::string(utf8), advance);
    return advance;
}

// With 1000 units per em, an advance of 1500 at size 20 gives 1500 * 20 / 1000 = 30.
float Font::MeasureWidth(std::string_view utf8, float fontSize) const {
    return static_cast<float>(Advance(utf8) * fontSize / impl_->unitsPerEm);
}

float Font::LineHeight(float fontSize) const {
    return static_cast<float>(impl_->lineHeightUnits * fontSize / impl_->unitsPerEm);
}

// A negative maxWidth turns wrapping off, leaving only the breaks at '\n'. Empty text gives one
// empty line, and a '\n' at the end adds another.
TextLayout Font::Layout(std::string_view utf8, float fontSize, float maxWidth) const {
    TextLayout out;
    out.lineHeight = LineHeight(fontSize);
    auto finish = [&](std::string_view line) {
        // Blanks at a wrapped line's end take no room.
        std::string_view shown = line;
        while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\t'))
            shown.remove_suffix(1);
        // The stored text keeps its trailing blanks, so the wrapped lines of a paragraph join up
        // to exactly that paragraph; only the width leaves them out.
        TextLine l{std::string(line), MeasureWidth(shown, fontSize)};
        out.width = std::max(out.width, l.width);
        out.lines.push_back(std::move(l));
    };
    std::size_t paragraphStart = 0;
    while (true) {
        std::size_t feed = utf8.find('\n', paragraphStart);
        std::string_view paragraph =
            utf8.substr(paragraphStart, feed == std::string_view::npos ? std::string_view::npos
                                                                       : feed - paragraphStart);
        if (maxWidth < 0.0f) {
            finish(paragraph);
        } else {
            // Break opportunities: after a blank, and before and after a CJK character.
            std::vector<std::size_t> breaks;  // byte offsets where a segment ends
            std::size_t i = 0;
            char32_t previous = 0;
            while (i < paragraph.size()) {
                std::size_t len = SequenceLength(static_cast<unsigned char>(paragraph[i]));
                // A sequence cut off by the paragraph's end is shortened, so that Decode does not
                // read past it.
                if (i + len > paragraph.size()) len = paragraph.size() - i;
                char32_t c = Decode(paragraph, i, len);
                // No break goes before a blank, so a run of blanks stays with the word ahead of
                // it: "ab  cd" breaks only at offset 4.
                if (i > 0 && (BreaksAnywhere(c) || BreaksAnywhere(previous) || IsBlank(previous)) &&
                    !IsBlank(c))
                    breaks.push_back(i);
                previous = c;
                i += len;
            }
            // The end closes the last segment. An empty paragraph thus still has one segment and
            // yields one empty line.
            breaks.push_back(paragraph.size());
            std::size_t lineStart = 0, segmentStart = 0;
            float lineWidth = 0.0f;
            for (std::size_t end : breaks) {
                std::string_view segment = paragraph.substr(segmentStart, end - segmentStart);
                std::string_view trimmed = segment;
                while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t'))
                    trimmed.remove_suffix(1);
                // The fit is tested without trailing blanks, but the full width is added to the
                // line. If "ab " and "cd " are each 30 wide, 25 without the blank, both fit in 56,
                // since 30 + 25 = 55.
                float trimmedWidth = MeasureWidth(trimmed, fontSize);
                // The first condition keeps a line from being closed while empty, so a segment
                // wider than maxWidth gets a line of its own and sticks out.
                if (segmentStart > lineStart && lineWidth + trimmedWidth > maxWidth) {
                    finish(paragraph.substr(lineStart, segmentStart - lineStart));
                    lineStart = segmentStart;
                    lineWidth = 0.0f;
                }
                lineWidth += MeasureWidth(segment, fontSize);
                segmentStart = end;
            }
            finish(paragraph.substr(lineStart));
        }
        if (feed == std::string_view::npos) break;
        paragraphStart = feed + 1;
    }
    out.height = out.lineHeight * static_cast<float>(out.lines.size());
    return out;
}

}  // namespace engine
