// The display-name and thumbnail readers on VRM 1.0 and 0.x files, on files without a thumbnail
// and on truncated and hostile files; the PNG helpers.
#include <gtest/gtest.h>

#include <filesystem>

#include "avatar_builder.h"
#include "avatar_files/VrmMetaReader.h"
#include "avatar_files/VrmThumbnailFixedExtractor.h"
#include "avatar_test_env.h"
#include "engine/Log.h"
#include "engine/Png.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using engine::LogCapture;
using engine::LogLevel;
using hollowfen::test::AssembleGlb;
using hollowfen::test::AssembleGlbText;
using hollowfen::test::AvatarSpec;
using hollowfen::test::AvatarVersion;
using hollowfen::test::BuildAvatar;
using hollowfen::test::SolidPng;
using hollowfen::test::WriteBytes;
using TarnSystem::VrmMetaReader;
using Extractor = TarnSystem::VrmThumbnailFixedExtractor;
using Bytes = std::vector<std::uint8_t>;

// The fixed openings of the readers' error lines: "fast parsing failed" for names and "direct
// extraction of the VRM thumbnail failed" for thumbnails. What follows depends on the error, so
// the tests compare only the start.
const char* const kNameFailure = "高速パースに失敗しました: ";
const char* const kThumbnailFailure = "VRMサムネイルの直接抽出に失敗しました: ";

// A GLB whose binary chunk holds `blobs` one after another as buffer views 0, 1, ...
Bytes GlbWithViews(json gltf, const std::vector<Bytes>& blobs) {
    // Each blob is preceded by zeros up to a multiple of 4, and the view records the offset after
    // that padding and the blob's true length. Blobs of 5 and 3 bytes give views at 0 with length
    // 5 and at 8 with length 3, and 11 bytes in all.
    Bytes bin;
    json views = json::array();
    for (const Bytes& blob : blobs) {
        while (bin.size() % 4) bin.push_back(0);
        views.push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", blob.size()}});
        bin.insert(bin.end(), blob.begin(), blob.end());
    }
    gltf["asset"] = {{"version", "2.0"}};
    gltf["buffers"] = json::array({{{"byteLength", bin.size()}}});
    // Views supplied by the caller are kept, while the asset and buffers entries are always
    // replaced.
    if (!gltf.contains("bufferViews")) gltf["bufferViews"] = views;
    return AssembleGlb(gltf, bin);
}

Bytes Png(std::uint8_t r, std::uint8_t g, std::uint8_t b, int w = 4, int h = 3) {
    return SolidPng(w, h, {r, g, b, 255});
}

// Image i names buffer view i, which matches the blob order of GlbWithViews: Images(4) with four
// blobs pairs them one to one.
json Images(int count) {
    json images = json::array();
    for (int i = 0; i < count; ++i)
        images.push_back({{"bufferView", i}, {"mimeType", "image/png"}});
    return images;
}

// Holds no alpha, because the tables compare only the three colour channels.
struct Pixel {
    int r, g, b;
};

// Runs both forms of the extractor on the bytes; they must agree.
Extractor::Texture ExtractBoth(const Bytes& bytes, const fs::path& dir) {
    // Both overloads run on the same data, so anything the extractor logs appears twice; the tests
    // that count log lines depend on this. The file is overwritten on each call. Checks here use
    // EXPECT because gtest's ASSERT macros work only in functions returning void.
    Extractor::Texture fromBytes = Extractor::ExtractThumbnail(bytes);
    fs::path file = dir / "thumbnail_case.vrm";
    WriteBytes(file, bytes);
    Extractor::Texture fromFile = Extractor::ExtractThumbnail(file);
    EXPECT_EQ(fromBytes == nullptr, fromFile == nullptr);
    if (fromBytes && fromFile) {
        EXPECT_EQ(fromBytes->pixels(), fromFile->pixels());
    }
    return fromBytes;
}

class ReadersTest : public ::testing::Test {
  protected:
    hollowfen::test::AvatarTestEnv env_;
};

TEST_F(ReadersTest, ThumbnailComesFromTheImageTheMetaNames) {
    // The junk blob is no image at all. A reader that follows a wrong index lands on it and gets
    // no texture, instead of passing by luck.
    const Bytes red = Png(255, 0, 0), green = Png(0, 255, 0), junk = {1, 2, 3, 4, 5};
    // Traced through: thumbnailImage 2 picks the third image, which names view 5, the red one. The
    // index changes along the way, so using the image index directly as a view index would read
    // junk.
    json vrm1 = {
        {"extensions", {{"VRMC_vrm", {{"meta", {{"thumbnailImage", 2}}}}}}},
        {"images", json::array({{{"bufferView", 0}}, {{"bufferView", 1}}, {{"bufferView", 5}}})}};
    // The 0.x path has one step more: texture 1 picks the second texture, its source 3 picks image
    // 3, and that names view 3, the green one.
    json vrm0 = {{"extensions", {{"VRM", {{"meta", {{"texture", 1}}}}}}},
                 {"images", Images(4)},
                 {"textures", json::array({{{"source", 0}}, {{"source", 3}}})}};
    // The 0.x part here leads to a valid image, but the 1.0 meta is present and names none. The
    // expected answer is no thumbnail, so the 1.0 section decides alone once it exists.
    json both = {
        {"extensions",
         {{"VRMC_vrm", {{"meta", {{"name", "x"}}}}}, {"VRM", {{"meta", {{"texture", 0}}}}}}},
        {"images", Images(1)},
        {"textures", json::array({{{"source", 0}}})}};
    struct Case {
        const char* what;
        Bytes file;
        std::optional<Pixel> pixel;  // nullopt: no thumbnail
    };
    // After the two plain paths, the cases break the chain at one link after another: meta,
    // texture, image, view and finally the image data. The 4097 x 1 image has far fewer pixels
    // than 4096 x 4096, so its refusal shows that each side is limited and not just the total.
    const Case cases[] = {
        {"1.0: thumbnailImage 2 -> image 2 -> view 5",
         GlbWithViews(vrm1, {junk, junk, junk, junk, junk, red}), Pixel{255, 0, 0}},
        {"0.x: texture 1 -> source 3", GlbWithViews(vrm0, {junk, junk, junk, green}),
         Pixel{0, 255, 0}},
        {"1.0 meta without thumbnailImage does not fall back to 0.x", GlbWithViews(both, {red}),
         std::nullopt},
        {"0.x texture -1",
         GlbWithViews({{"extensions", {{"VRM", {{"meta", {{"texture", -1}}}}}}},
                       {"images", Images(1)},
                       {"textures", json::array({{{"source", 0}}})}},
                      {red}),
         std::nullopt},
        {"0.x without meta",
         GlbWithViews({{"extensions", {{"VRM", json::object()}}}, {"images", Images(1)}}, {red}),
         std::nullopt},
        {"0.x texture past the textures",
         GlbWithViews({{"extensions", {{"VRM", {{"meta", {{"texture", 1}}}}}}},
                       {"images", Images(1)},
                       {"textures", json::array({{{"source", 0}}})}},
                      {red}),
         std::nullopt},
        {"image index past the images",
         GlbWithViews({{"extensions", {{"VRMC_vrm", {{"meta", {{"thumbnailImage", 1}}}}}}},
                       {"images", Images(1)}},
                      {red}),
         std::nullopt},
        {"buffer view index past the views",
         GlbWithViews({{"extensions", {{"VRMC_vrm", {{"meta", {{"thumbnailImage", 0}}}}}}},
                       {"images", json::array({{{"bufferView", 3}}})}},
                      {red}),
         std::nullopt},
        {"no images",
         GlbWithViews({{"extensions", {{"VRMC_vrm", {{"meta", {{"thumbnailImage", 0}}}}}}}}, {red}),
         std::nullopt},
        {"no extensions", GlbWithViews({{"images", Images(1)}}, {red}), std::nullopt},
        {"bytes that are not an image",
         GlbWithViews({{"extensions", {{"VRMC_vrm", {{"meta", {{"thumbnailImage", 0}}}}}}},
                       {"images", Images(1)}},
                      {Bytes(64, 0x5A)}),
         std::nullopt},
        {"an image larger than 4096 x 4096 is refused",
         GlbWithViews({{"extensions", {{"VRMC_vrm", {{"meta", {{"thumbnailImage", 0}}}}}}},
                       {"images", Images(1)}},
                      {Png(9, 9, 9, 4097, 1)}),
         std::nullopt},
        {"a test avatar", BuildAvatar(), Pixel{200, 120, 40}},
        {"a 0.x test avatar", BuildAvatar({.version = AvatarVersion::Vrm0}), Pixel{200, 120, 40}},
        {"a test avatar without a thumbnail", BuildAvatar({.thumbnail = false}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        Extractor::Texture texture = ExtractBoth(c.file, env_.dir());
        ASSERT_EQ(texture != nullptr, c.pixel.has_value());
        // A missing or unusable thumbnail is an ordinary answer here and logs no error, even when
        // an index is out of range. BrokenAndHostileFilesGiveNoThumbnailAndAreLogged covers the
        // files that do log.
        EXPECT_TRUE(log.Messages(LogLevel::Error).empty());
        if (!texture) continue;
        EXPECT_TRUE(texture->mipmaps());
        ASSERT_GE(texture->pixels().size(), 4u);
        // The first pixel is enough, since each thumbnail is a single solid colour; pixels are
        // stored as four bytes in the order red, green, blue, alpha.
        EXPECT_EQ(texture->pixels()[0], c.pixel->r);
        EXPECT_EQ(texture->pixels()[1], c.pixel->g);
        EXPECT_EQ(texture->pixels()[2], c.pixel->b);
    }
}

// The offset of the first marker `code` (0xFF code) in a JPEG, after the start-of-image marker.
std::size_t JpegMarker(const Bytes& jpeg, std::uint8_t code) {
    // Starts after the two-byte start marker. The loop condition makes sure the marker and its
    // length field, four bytes, can be read.
    for (std::size_t at = 2; at + 4 <= jpeg.size();) {
        if (jpeg[at] != 0xFF) break;
        if (jpeg[at + 1] == code) return at;
        // A segment is a two-byte marker followed by a big-endian length that counts itself but
        // not the marker. A segment at 2 with length 16 thus leads to the next at 2 + 2 + 16 = 20.
        // This works only up to the scan, behind which compressed data follows without lengths.
        at += 2 + (static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    }
    throw std::runtime_error("marker not found");
}

TEST_F(ReadersTest, JpegThumbnailsDecodeAndHostileOnesGiveNone) {
    // The sides differ so that swapped width and height would be noticed.
    Extractor::Texture texture = ExtractBoth(
        BuildAvatar({.thumbnailWidth = 16, .thumbnailHeight = 8, .thumbnailJpeg = true}),
        env_.dir());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width(), 16);
    EXPECT_EQ(texture->height(), 8);
    // JPEG is lossy, so the colours may drift a little and get a tolerance of 8. It has no alpha
    // channel, so the decoder must fill in 255 exactly.
    EXPECT_NEAR(texture->pixels()[0], 200, 8);
    EXPECT_NEAR(texture->pixels()[1], 120, 8);
    EXPECT_NEAR(texture->pixels()[2], 40, 8);
    EXPECT_EQ(texture->pixels()[3], 255);

    const Bytes good = hollowfen::test::SolidJpeg(16, 16, {10, 200, 30, 255});
    auto vrm = [](const Bytes& image) {
        return GlbWithViews({{"extensions", {{"VRMC_vrm", {{"meta", {{"thumbnailImage", 0}}}}}}},
                             {"images", Images(1)}},
                            {image});
    };
    // The unchanged image has to decode in the same wrapping; otherwise the failures below could
    // have another cause.
    ASSERT_NE(ExtractBoth(vrm(good), env_.dir()), nullptr);

    // A Huffman table that claims 300 codes, ahead of the real tables.
    Bytes manyCodes(good.begin(), good.begin() + 2);
    // The segment length counts its own 2 bytes, the table id, 16 counts and 300 symbols: 319, or
    // 0x013F, stored high byte first. The length is truthful, so only the number of codes is
    // wrong.
    std::size_t length = 2 + 1 + 16 + 300;
    Bytes table = {0xFF, 0xC4, static_cast<std::uint8_t>(length >> 8),
                   static_cast<std::uint8_t>(length), 0x00};
    Bytes counts(16, 0);
    // counts[i] is the number of codes that are i + 1 bits long. One byte holds at most 255, so
    // the 300 codes are split into 45 of 15 bits and 255 of 16 bits. Symbols are bytes, so a table
    // has at most 256 of them, and a decoder that copies all 300 into such a table would write
    // past its end.
    counts[14] = 45;
    counts[15] = 255;
    table.insert(table.end(), counts.begin(), counts.end());
    table.insert(table.end(), 300, 0x01);
    manyCodes.insert(manyCodes.end(), table.begin(), table.end());
    manyCodes.insert(manyCodes.end(), good.begin() + 2, good.end());

    // A scan that names Huffman tables the file never defines.
    Bytes undefinedTable = good;
    std::size_t scan = JpegMarker(good, 0xDA);
    // In the scan header the component count is at offset 4, followed by pairs of component id and
    // table selector, so the selectors are at 6, 8, 10 and so on. The high half of a selector
    // names the DC table and the low half the AC table; 0x33 asks for number 3 of both.
    for (std::size_t c = 0; c < good[scan + 4]; ++c) undefinedTable[scan + 6 + 2 * c] = 0x33;

    // A frame header that claims 5000 x 5000 pixels.
    Bytes huge = good;
    std::size_t frame = JpegMarker(good, 0xC0);
    // The frame header holds the marker, a length, the sample precision at offset 4, then height
    // and width, high byte first. 5000 is 0x1388, so each side becomes 0x13, 0x88. The image data
    // still belongs to 16 x 16 pixels, so the size must be refused from the header.
    huge[frame + 5] = 5000 >> 8;
    huge[frame + 6] = 5000 & 0xFF;
    huge[frame + 7] = 5000 >> 8;
    huge[frame + 8] = 5000 & 0xFF;

    // Ends just before the scan marker, so the tables and the frame header are complete but no
    // pixel data follows.
    Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(scan));
    struct Case {
        const char* what;
        Bytes image;
    };
    const Case cases[] = {{"more than 256 Huffman codes", manyCodes},
                          {"an undefined Huffman table", undefinedTable},
                          {"larger than 4096 x 4096", huge},
                          {"cut off before its scan", truncated}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ExtractBoth(vrm(c.image), env_.dir()), nullptr);
        // A failed decode has to report a reason and leave the target as it was; the 2 x 2 size
        // would change if the texture were resized before the data had been checked.
        engine::Texture2D target(2, 2, false);
        std::string why;
        EXPECT_FALSE(engine::Png::LoadImage(target, c.image, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(target.width(), 2);
    }
}

TEST_F(ReadersTest, ThumbnailBytesMustLieWithinTheFile) {
    Bytes png = Png(10, 20, 30);
    Bytes bin = png;
    while (bin.size() % 4) bin.push_back(0);  // the file ends with the padded image
    // Offset and length are signed 64-bit values so that negative and very large numbers can be
    // written into the JSON unchanged.
    auto file = [&](long long offset, long long length) {
        json gltf = {
            {"asset", {{"version", "2.0"}}},
            {"extensions", {{"VRMC_vrm", {{"meta", {{"thumbnailImage", 0}}}}}}},
            {"images", Images(1)},
            {"buffers", json::array({{{"byteLength", bin.size()}}})},
            {"bufferViews",
             json::array({{{"buffer", 0}, {"byteOffset", offset}, {"byteLength", length}}})}};
        return AssembleGlb(gltf, bin);
    };
    auto size = static_cast<long long>(bin.size());
    EXPECT_NE(ExtractBoth(file(0, size), env_.dir()), nullptr);  // ends exactly at the end
    // With the padded image filling the binary chunk, size + 1 reaches one byte past the end, and
    // so does offset 1 with the full size. An empty range and a negative offset are refused too.
    // The last case, 2^31 - 1, is the largest signed 32-bit number, where adding even a small
    // start offset in 32 bits would overflow.
    EXPECT_EQ(ExtractBoth(file(0, size + 1), env_.dir()), nullptr);
    EXPECT_EQ(ExtractBoth(file(1, size), env_.dir()), nullptr);
    EXPECT_EQ(ExtractBoth(file(0, 0), env_.dir()), nullptr);
    EXPECT_EQ(ExtractBoth(file(-4, size), env_.dir()), nullptr);
    EXPECT_EQ(ExtractBoth(file(0, 0x7FFFFFFF), env_.dir()), nullptr);

    // Without a binary chunk after the JSON there is nothing to cut.
    Bytes noBin = file(0, size);
    std::uint32_t jsonLength = noBin[12] | noBin[13] << 8 | noBin[14] << 16 | noBin[15] << 24;
    // The binary chunk's header begins at 20 + jsonLength: four bytes of length, then the type.
    // Changing the type's first letter makes the chunk unknown while its data stays in place; a
    // JSON length of 100 puts that letter at byte 124.
    noBin[20 + jsonLength + 4] = 'X';
    EXPECT_EQ(ExtractBoth(noBin, env_.dir()), nullptr);
}

TEST_F(ReadersTest, BrokenAndHostileFilesGiveNoThumbnailAndAreLogged) {
    Bytes good = BuildAvatar();
    // Rewrites only the JSON chunk's length, bytes 12 to 15 with the low byte first, and leaves
    // the data alone.
    auto withJsonLength = [&](std::uint32_t length) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i)
            b[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
        return b;
    };
    std::uint32_t jsonLength = good[12] | good[13] << 8 | good[14] << 16 | good[15] << 24;
    struct Case {
        const char* what;
        Bytes file;
        bool logged;
    };
    // The flag separates two kinds of failure. A wrong signature, or an image whose bytes are
    // partly gone, is quietly no thumbnail, while a broken header, chunk or JSON value is logged.
    // Lengths of 2^31 and 2^32 - 1 turn negative when read as signed 32-bit numbers, so a check
    // that only compares against the file size would let them through.
    const Case cases[] = {
        {"not a GLB", Bytes{'<', 'h', 't', 'm', 'l', '>', ' ', ' ', ' ', ' ', ' ', ' '}, false},
        {"cut inside the header", Bytes(good.begin(), good.begin() + 10), true},
        {"cut inside the JSON chunk", Bytes(good.begin(), good.begin() + 20 + jsonLength / 2),
         true},
        {"cut before the binary chunk", Bytes(good.begin(), good.begin() + 20 + jsonLength), true},
        {"cut inside the image", Bytes(good.begin(), good.end() - 100), false},
        {"a JSON length past the end", withJsonLength(static_cast<std::uint32_t>(good.size())),
         true},
        {"a JSON length of 2^31", withJsonLength(0x80000000u), true},
        {"a JSON length of 2^32 - 1", withJsonLength(0xFFFFFFFFu), true},
        {"JSON that does not parse", AssembleGlbText("{\"images\": [", {}), true},
        {"a thumbnail index that is a text",
         AssembleGlb({{"extensions", {{"VRMC_vrm", {{"meta", {{"thumbnailImage", "0"}}}}}}}}, {}),
         true},
        {"an index beyond int",
         AssembleGlb({{"extensions", {{"VRMC_vrm", {{"meta", {{"thumbnailImage", 1ll << 40}}}}}}}},
                     {}),
         true},
        {"invalid UTF-8 in the JSON",
         AssembleGlbText("{\"extensions\":{\"VRMC_vrm\":{\"meta\":{\"name\":\"\xff\xfe\"}}}}", {}),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        EXPECT_EQ(ExtractBoth(c.file, env_.dir()), nullptr);
        std::size_t logged = log.Messages(LogLevel::Error).size();
        EXPECT_EQ(logged, c.logged ? 2u : 0u);  // once per form
        for (const std::string& line : log.Messages(LogLevel::Error))
            EXPECT_TRUE(line.starts_with(kThumbnailFailure)) << line;
    }
    // No bytes at all and a file that does not exist also give null instead of an exception.
    EXPECT_EQ(Extractor::ExtractThumbnail(Bytes{}), nullptr);
    EXPECT_EQ(Extractor::ExtractThumbnail(env_.dir() / "missing.vrm"), nullptr);
}

TEST_F(ReadersTest, DisplayNameFromPathAndBytes) {
    fs::path dir = env_.dir();
    Bytes japanese = BuildAvatar({.name = "焚き火の旅人"});
    Bytes vrm0 = BuildAvatar({.version = AvatarVersion::Vrm0, .name = "Zero"});
    Bytes unnamed = BuildAvatar({.name = std::nullopt});
    // The byte 0xC3 opens a two-byte UTF-8 character, but 0x28 is a plain bracket and cannot
    // complete it.
    Bytes badUtf8 =
        AssembleGlbText("{\"extensions\":{\"VRMC_vrm\":{\"meta\":{\"name\":\"a\xc3\x28\"}}}}", {});
    Bytes numberName = AssembleGlb({{"extensions", {{"VRMC_vrm", {{"meta", {{"name", 5}}}}}}}}, {});
    Bytes binFirst = japanese;
    // Byte 16 is the first letter of the first chunk's type, so the chunk is no longer marked as
    // JSON. The reader must not parse it, even though its content is still good JSON.
    binFirst[16] = 'B';
    Bytes huge = japanese;
    huge[15] = 0x80;  // JSON length of 2^31 or more
    // Keeps the 12-byte header, the 8-byte chunk header and only 20 bytes of JSON, far less than
    // the chunk's length announces.
    Bytes cut(japanese.begin(), japanese.begin() + 40);

    struct Case {
        const char* file;
        Bytes bytes;
        std::string fromPath;
        std::string fromBytes;
        bool logged;
    };
    // Without a readable name the path form falls back to the file name minus its last extension,
    // so "Avatar_zero.v2.vrm" gives "Avatar_zero.v2", while the byte form has no file name and
    // gives an empty string. A name in a 0.x file is not used. Simply having no name logs nothing;
    // damaged data does.
    const Case cases[] = {
        {"Avatar_jp.vrm", japanese, "焚き火の旅人", "焚き火の旅人", false},
        {"Avatar_zero.v2.vrm", vrm0, "Avatar_zero.v2", "", false},  // no 1.0 name
        {"Avatar_unnamed.vrm", unnamed, "Avatar_unnamed", "", false},
        {"Avatar_text.vrm", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l',
                                  'd', '!', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '},
         "Avatar_text", "", false},
        {"Avatar_binfirst.vrm", binFirst, "Avatar_binfirst", "", false},
        {"Avatar_utf8.vrm", badUtf8, "Avatar_utf8", "", true},
        {"Avatar_number.vrm", numberName, "Avatar_number", "", true},
        {"Avatar_huge.vrm", huge, "Avatar_huge", "", true},
        {"Avatar_cut.vrm", cut, "Avatar_cut", "", true},
        {"Avatar_short.vrm", Bytes{'g', 'l'}, "Avatar_short", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        WriteBytes(dir / c.file, c.bytes);
        LogCapture log;
        EXPECT_EQ(VrmMetaReader::GetVrmName(dir / c.file), c.fromPath);
        EXPECT_EQ(VrmMetaReader::GetVrmName(std::span<const std::uint8_t>(c.bytes)), c.fromBytes);
        std::vector<std::string> errors = log.Messages(LogLevel::Error);
        // Two lines, because the path form and the byte form each run once and each logs its own
        // failure.
        EXPECT_EQ(errors.size(), c.logged ? 2u : 0u);
        for (const std::string& line : errors) {
            EXPECT_TRUE(line.starts_with(kNameFailure)) << line;
            // A log line that quotes the file stays valid UTF-8.
            EXPECT_EQ(line.find('\xff'), std::string::npos);
            EXPECT_EQ(line.find("\xc3\x28"), std::string::npos);
        }
        if (!c.fromBytes.empty()) {
            // A name that was really read is also logged once by each form. Names made up from the
            // file name are not counted here.
            EXPECT_EQ(log.Count(LogLevel::Info, "CharName:[" + c.fromBytes + "]"), 2u);
        }
    }
    // A missing file gives an empty name, not "missing": the fallback to the file name applies
    // only to files that exist.
    EXPECT_EQ(VrmMetaReader::GetVrmName(dir / "missing.vrm"), "");
    EXPECT_EQ(VrmMetaReader::GetVrmName(std::span<const std::uint8_t>()), "");
}

TEST_F(ReadersTest, PngFilesRoundTrip) {
    // Unequal sides, small colour values and an alpha of 4 make the round trip strict: swapped
    // sides, dropped alpha or colours multiplied by alpha would change the pixels.
    Extractor::Texture texture = Extractor::ExtractThumbnail(
        BuildAvatar({.thumbnailWidth = 5, .thumbnailHeight = 7, .thumbnailColor = {1, 2, 3, 4}}));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width(), 5);
    EXPECT_EQ(texture->height(), 7);

    fs::path file = env_.dir() / "new" / "folder" / "Avatar_x.png";
    Extractor::SaveTextureAsPng(texture, file);  // makes the folders
    Extractor::Texture loaded = Extractor::LoadTextureFromPng(file);
    ASSERT_NE(loaded, nullptr);
    // A texture loaded from a PNG file has no mipmaps, unlike one taken out of an avatar, so only
    // size and pixels are expected to match.
    EXPECT_FALSE(loaded->mipmaps());
    EXPECT_EQ(loaded->width(), 5);
    EXPECT_EQ(loaded->pixels(), texture->pixels());

    // Replaces an existing file.
    auto other = std::make_shared<engine::Texture2D>(2, 2, false);
    // Saves a 2 x 2 texture over the 5 x 7 one; reading back a width of 2 shows that the old file
    // was replaced.
    Extractor::SaveTextureAsPng(other, file);
    EXPECT_EQ(Extractor::LoadTextureFromPng(file)->width(), 2);

    // A null texture is a caller's mistake and throws, whereas files that cannot be read just give
    // null below. The try block is used because the message is checked too, and ADD_FAILURE
    // catches the case where nothing is thrown. No file may be left behind.
    try {
        Extractor::SaveTextureAsPng(nullptr, env_.dir() / "none.png");
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("texture"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(env_.dir() / "none.png"));

    EXPECT_EQ(Extractor::LoadTextureFromPng(env_.dir() / "missing.png"), nullptr);
    WriteBytes(env_.dir() / "garbage.png", Bytes(100, 0x42));
    EXPECT_EQ(Extractor::LoadTextureFromPng(env_.dir() / "garbage.png"), nullptr);
}

}  // namespace
