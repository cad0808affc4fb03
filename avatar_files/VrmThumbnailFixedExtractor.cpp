/*
 * Finds and decodes the one image a VRM names as its thumbnail, and converts textures to and from
 * PNG files. Both ExtractThumbnail overloads wrap their input in a source and hand it to Extract,
 * which copies the JSON chunk into small records, follows indices from metadata to image to buffer
 * view, then cuts those bytes out of the binary chunk. A file that simply lacks a usable thumbnail
 * gives a quiet nullptr, while malformed JSON members throw and are logged at the ExtractThumbnail
 * boundary. No state is kept between calls.
 */
#include "avatar_files/VrmThumbnailFixedExtractor.h"

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "avatar_files/GlbSource.h"
#include "engine/Log.h"
#include "engine/Png.h"

namespace TarnSystem {

namespace {

using json = nlohmann::json;
using Extractor = VrmThumbnailFixedExtractor;
using detail::GlbSource;

const char* const kFailure = "VRMサムネイルの直接抽出に失敗しました: ";

[[noreturn]] void Bad(const std::string& what) { throw std::runtime_error(what); }

// Treats an absent member and an explicit null alike, as nullptr, but throws on a wrong type. The
// pointer refers into the object passed in, so it is valid only while that JSON tree lives.
const json* Member(const json& object, const char* name, json::value_t type) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return nullptr;
    // The parser stores 5 as an unsigned number and -5 as a signed one, so comparing type() with
    // number_integer would refuse 5. is_number_integer accepts both, and still refuses 5.0.
    bool matches =
        type == json::value_t::number_integer ? it->is_number_integer() : it->type() == type;
    if (!matches) Bad(std::string("\"") + name + "\" has the wrong type");
    return &*it;
}

int IntMember(const json& object, const char* name, int fallback) {
    const json* value = Member(object, name, json::value_t::number_integer);
    if (!value) return fallback;
    // Unsigned values are compared as unsigned, since one above the int64 range would change its
    // value when read as int64. Without the range check the cast below could turn 4294967296 into
    // a valid-looking index 0.
    if (value->is_number_unsigned()
            ? value->get<std::uint64_t>() >
                  static_cast<std::uint64_t>(std::numeric_limits<int>::max())
            : (value->get<std::int64_t>() < std::numeric_limits<int>::min() ||
               value->get<std::int64_t>() > std::numeric_limits<int>::max()))
        Bad(std::string("\"") + name + "\" is out of range");
    return static_cast<int>(value->get<std::int64_t>());
}

// One reader serves both VRM versions; the field a version does not use normally stays -1. An
// absent meta gives nullopt, which lets ThumbnailImage tell it from a meta without a thumbnail.
std::optional<Extractor::MetaMin> ReadMeta(const json& parent) {
    const json* meta = Member(parent, "meta", json::value_t::object);
    if (!meta) return std::nullopt;
    Extractor::MetaMin out;
    out.thumbnailImage = IntMember(*meta, "thumbnailImage", -1);
    out.texture = IntMember(*meta, "texture", -1);
    return out;
}

// Keeps an absent list (nullopt) apart from an empty one.
template <typename T, typename F>
std::optional<std::vector<T>> ReadList(const json& root, const char* name, F read) {
    const json* list = Member(root, name, json::value_t::array);
    if (!list) return std::nullopt;
    std::vector<T> out;
    out.reserve(list->size());
    for (const json& item : *list) {
        // Entries are addressed by position, so skipping a bad one would shift every later index;
        // the whole read fails instead.
        if (!item.is_object()) Bad(std::string("An entry of \"") + name + "\" is not an object");
        out.push_back(read(item));
    }
    return out;
}

// The records copy what they need, so the parsed tree can be dropped on return. Parse errors leave
// as exceptions for ExtractThumbnail to catch.
Extractor::GltfMin ReadRecords(const std::string& text) {
    json root = json::parse(text);
    if (!root.is_object()) Bad("The JSON chunk is not an object");
    Extractor::GltfMin out;
    if (const json* extensions = Member(root, "extensions", json::value_t::object)) {
        out.extensions.emplace();
        if (const json* vrm1 = Member(*extensions, "VRMC_vrm", json::value_t::object))
            out.extensions->VRMC_vrm = Extractor::VRM1Min{ReadMeta(*vrm1)};
        if (const json* vrm0 = Member(*extensions, "VRM", json::value_t::object))
            out.extensions->VRM = Extractor::VRM0Min{ReadMeta(*vrm0)};
    }
    out.images = ReadList<Extractor::ImageMin>(root, "images", [](const json& j) {
        Extractor::ImageMin image;
        image.bufferView = IntMember(j, "bufferView", -1);
        if (const json* mime = Member(j, "mimeType", json::value_t::string))
            image.mimeType = mime->get<std::string>();
        return image;
    });
    out.bufferViews = ReadList<Extractor::BufferViewMin>(root, "bufferViews", [](const json& j) {
        Extractor::BufferViewMin view;
        view.buffer = IntMember(j, "buffer", -1);
        view.byteOffset = IntMember(j, "byteOffset", 0);
        view.byteLength = IntMember(j, "byteLength", 0);
        return view;
    });
    out.textures = ReadList<Extractor::TextureMin>(root, "textures", [](const json& j) {
        return Extractor::TextureMin{IntMember(j, "source", -1)};
    });
    return out;
}

// The thumbnail's image index, or -1.
int ThumbnailImage(const Extractor::GltfMin& gltf) {
    // Needs extensions to be present; Extract checks that before calling.
    const auto& extensions = *gltf.extensions;
    if (extensions.VRMC_vrm && extensions.VRMC_vrm->meta)
        return extensions.VRMC_vrm->meta->thumbnailImage;  // -1 does not fall back to 0.x
    if (extensions.VRM && extensions.VRM->meta) {
        int texture = extensions.VRM->meta->texture;
        if (texture < 0 || !gltf.textures ||
            static_cast<std::size_t>(texture) >= gltf.textures->size())
            return -1;
        // VRM 0.x takes one step more: texture 2 whose source is 5 means image 5. The source is
        // returned unchecked against the image list, which Extract does for both versions.
        return (*gltf.textures)[static_cast<std::size_t>(texture)].source;
    }
    return -1;
}

Extractor::Texture Extract(GlbSource& source) {
    if (source.ReadU32(0) != detail::kGlbMagic) return nullptr;
    std::uint32_t length = source.ReadU32(12);
    if (source.ReadU32(16) != detail::kJsonChunk) return nullptr;
    Extractor::GltfMin gltf = ReadRecords(source.ReadJsonChunk(length));
    if (!gltf.images || !gltf.bufferViews || !gltf.extensions) return nullptr;

    int image = ThumbnailImage(gltf);
    if (image < 0 || static_cast<std::size_t>(image) >= gltf.images->size()) return nullptr;
    int viewIndex = (*gltf.images)[static_cast<std::size_t>(image)].bufferView;
    if (viewIndex < 0 || static_cast<std::size_t>(viewIndex) >= gltf.bufferViews->size())
        return nullptr;
    const auto& view = (*gltf.bufferViews)[static_cast<std::size_t>(viewIndex)];

    // With a JSON chunk of 1000 bytes the next chunk header is at 1020 and its data starts at
    // 1028. The sums are done in 64 bits, so a length near the 32-bit limit cannot wrap.
    std::uint64_t chunk = 20 + static_cast<std::uint64_t>(length);
    source.ReadU32(chunk);  // the binary chunk's length is not needed
    if (source.ReadU32(chunk + 4) != detail::kBinChunk) return nullptr;
    std::uint64_t start = chunk + 8;
    // A missing byteLength was read as 0 and ends here. The negative checks must come before the
    // casts, which would turn -1 into a huge offset.
    if (view.byteOffset < 0 || view.byteLength < 1 ||
        start + static_cast<std::uint64_t>(view.byteOffset) +
                static_cast<std::uint64_t>(view.byteLength) >
            source.Size())
        return nullptr;
    std::vector<std::uint8_t> bytes =
        source.Read(start + static_cast<std::uint64_t>(view.byteOffset),
                    static_cast<std::uint64_t>(view.byteLength));

    auto texture = std::make_shared<engine::Texture2D>(2, 2, true);
    if (!engine::Png::LoadImage(*texture, bytes)) return nullptr;
    return texture;
}

}  // namespace

Extractor::Texture Extractor::ExtractThumbnail(std::span<const std::uint8_t> vrmData) {
    if (vrmData.empty()) return nullptr;
    try {
        detail::BytesSource source(vrmData);
        return Extract(source);
    } catch (const std::exception& e) {
        // A JSON parse error can quote bytes of the file, hence the UTF-8 conversion before
        // logging.
        engine::Log::Error(kFailure + detail::ValidUtf8(e.what()));
        return nullptr;
    }
}

Extractor::Texture Extractor::ExtractThumbnail(const std::filesystem::path& vrmFilePath) {
    // This check stands outside the try block; the error_code form keeps it from throwing, and a
    // failed check counts as a missing file.
    std::error_code ec;
    if (!std::filesystem::exists(vrmFilePath, ec)) return nullptr;
    try {
        detail::FileSource source(vrmFilePath);
        return Extract(source);
    } catch (const std::exception& e) {
        engine::Log::Error(kFailure + detail::ValidUtf8(e.what()));
        return nullptr;
    }
}

void Extractor::SaveTextureAsPng(const Texture& texture, const std::filesystem::path& filePath) {
    if (!texture) throw std::invalid_argument("Value cannot be null. (Parameter 'texture')");
    std::vector<std::uint8_t> png = engine::Png::Encode(*texture);
    if (png.empty()) throw std::runtime_error("PNGへの変換に失敗しました。");
    // A bare file name has no parent path, so there is no directory to create.
    if (!filePath.parent_path().empty())
        std::filesystem::create_directories(filePath.parent_path());
    std::ofstream out(filePath, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(reinterpret_cast<const char*>(png.data()),
                  static_cast<std::streamsize>(png.size()));
    // Closing flushes the remaining bytes and sets the fail state if that goes wrong, so the
    // single test after it covers opening, writing and flushing.
    out.close();
    if (!out) throw std::runtime_error("The PNG file cannot be written: " + filePath.string());
}

Extractor::Texture Extractor::LoadTextureFromPng(const std::filesystem::path& filePath) {
    std::error_code ec;
    if (!std::filesystem::exists(filePath, ec)) return nullptr;
    std::ifstream in(filePath, std::ios::binary);
    if (!in) throw std::runtime_error("The PNG file cannot be read: " + filePath.string());
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("The PNG file cannot be read: " + filePath.string());
    auto texture = std::make_shared<engine::Texture2D>(2, 2, false);
    if (!engine::Png::LoadImage(*texture, bytes)) return nullptr;
    return texture;
}

}  // namespace TarnSystem
