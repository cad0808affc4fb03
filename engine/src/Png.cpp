#include "engine/Png.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

// Pictures come from other players' files, so they are decoded with libpng and libjpeg-turbo,
// libraries made and fuzzed for hostile input. Both report errors by longjmp: the functions that
// set a jump point below hold only C structures, and the C++ buffers they fill live in their
// callers, so that no destructor is ever skipped.

namespace engine {

namespace {

bool IsPng(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
}

bool IsJpeg(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// --- JPEG ---

// A progressive file can name any number of scans, each a pass over the whole picture; real
// pictures have about ten.
constexpr int kMaxJpegScans = 100;

struct JpegErrors {
    jpeg_error_mgr base;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void JpegFail(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void JpegQuiet(j_common_ptr, int) {}  // warnings are not printed to stderr

struct JpegScanLimit {
    jpeg_progress_mgr base;
    JpegErrors* errors;
};

void JpegCountScans(j_common_ptr info) {
    auto* limit = reinterpret_cast<JpegScanLimit*>(info->progress);
    if (info->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans) {
        std::snprintf(limit->errors->message, sizeof limit->errors->message,
                      "The JPEG image has more than %d scans", kMaxJpegScans);
        std::longjmp(limit->errors->jump, 1);
    }
}

// Where the decoder writes: asked for once the size is known, answers nullptr to refuse it.
using PixelSink = std::uint8_t* (*)(void* context, int width, int height);

// Decodes into the sink's buffer (RGBA rows, top first). False with `message` set on failure.
bool DecodeJpeg(const std::uint8_t* data, std::size_t size, PixelSink sink, void* context,
                char* message, std::size_t messageSize) {
    jpeg_decompress_struct info;
    JpegErrors errors;
    JpegScanLimit limit;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = &JpegFail;
    errors.base.emit_message = &JpegQuiet;
    errors.message[0] = '\0';
    limit.base.progress_monitor = &JpegCountScans;
    limit.errors = &errors;
    if (setjmp(errors.jump)) {
        std::snprintf(message, messageSize, "%s", errors.message);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    info.progress = &limit.base;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_RGBA;
    std::uint8_t* out =
        sink(context, static_cast<int>(info.image_width), static_cast<int>(info.image_height));
    if (!out) {
        std::snprintf(message, messageSize, "refused");
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    std::size_t row = static_cast<std::size_t>(info.output_width) * 4;
    while (info.output_scanline < info.output_height) {
        JSAMPROW line = out + row * info.output_scanline;
        jpeg_read_scanlines(&info, &line, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// --- the shared decoding step ---

struct Target {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    int maxDimension = 0;
    std::string refusal;
};

std::uint8_t* TakeSize(void* context, int width, int height) noexcept {
    auto* target = static_cast<Target*>(context);
    if (width <= 0 || height <= 0 || width > target->maxDimension ||
        height > target->maxDimension) {
        try {
            target->refusal = "The image is " + std::to_string(width) + " x " +
                              std::to_string(height) + ", larger than " +
                              std::to_string(target->maxDimension) + " x " +
                              std::to_string(target->maxDimension);
        } catch (...) {
        }
        return nullptr;
    }
    try {
        target->pixels.assign(
            static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    } catch (const std::bad_alloc&) {
        target->refusal = "No memory for the image";
        return nullptr;
    }
    target->width = width;
    target->height = height;
    return target->pixels.data();
}

bool DecodePng(std::span<const std::uint8_t> bytes, Target& target, std::string& error) {
    // libpng's simplified interface keeps its own jump point inside the library.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        error = std::string("The PNG image does not decode: ") + image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    if (!TakeSize(&target, static_cast<int>(std::min<png_uint_32>(image.width, INT32_MAX)),
                  static_cast<int>(std::min<png_uint_32>(image.height, INT32_MAX)))) {
        png_image_free(&image);
        error = target.refusal;
        return false;
    }
    if (!png_image_finish_read(&image, nullptr, target.pixels.data(), 0, nullptr)) {
        error = std::string("The PNG image does not decode: ") + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace

bool Png::LoadImage(Texture2D& texture, std::span<const std::uint8_t> bytes, std::string* error,
                    int maxDimension) {
    Target target;
    target.maxDimension = maxDimension;
    std::string why;
    bool ok = false;
    if (IsPng(bytes)) {
        ok = DecodePng(bytes, target, why);
    } else if (IsJpeg(bytes)) {
        char message[JMSG_LENGTH_MAX + 64];
        ok = DecodeJpeg(bytes.data(), bytes.size(), &TakeSize, &target, message, sizeof message);
        if (!ok)
            why = !target.refusal.empty()
                      ? target.refusal
                      : std::string("The JPEG image does not decode: ") + message;
    } else {
        why = "The bytes are not a PNG or JPEG image";
    }
    if (!ok) {
        if (error) *error = std::move(why);
        return false;
    }
    texture.SetPixels(target.width, target.height, std::move(target.pixels));
    return true;
}

std::vector<std::uint8_t> Png::Encode(const Texture2D& texture) {
    std::vector<std::uint8_t> out;
    if (texture.width() <= 0 || texture.height() <= 0 ||
        texture.width() > std::numeric_limits<int>::max() / 4)
        return out;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(texture.width());
    image.height = static_cast<png_uint_32>(texture.height());
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The first call measures, the second writes.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, texture.pixels().data(), 0, nullptr))
        return out;
    out.resize(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, texture.pixels().data(), 0,
                                   nullptr)) {
        out.clear();
        return out;
    }
    out.resize(size);
    return out;
}

}  // namespace engine
