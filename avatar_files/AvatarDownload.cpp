#include <charconv>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "avatar_files/AvatarCache.h"
#include "avatar_files/TarnUtil.h"
#include "avatar_files/VrmThumbnailFixedExtractor.h"
#include "engine/Http.h"
#include "engine/Log.h"
#include "engine/Settings.h"
#include "engine/VrmLoader.h"
#include "session/TarnAvatarsManager.h"
#include "session/TarnWebRequest.h"

namespace TarnSystem {

namespace {

namespace fs = std::filesystem;

// The largest download the client takes (bytes); a setting, so that a deployment with larger
// models can raise it.
constexpr const char* kMaxBytesSetting = "avatar_download_max_bytes";
constexpr std::size_t kDefaultMaxBytes = 256u * 1024u * 1024u;
// A download has no overall time-out, but one that receives nothing for this long has stalled.
constexpr int kStallSeconds = 30;

std::size_t MaxDownloadBytes() {
    std::string text = engine::Settings::Current().GetString(kMaxBytesSetting);
    if (text.empty()) return kDefaultMaxBytes;
    std::size_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0)
        throw std::invalid_argument(std::string("The setting ") + kMaxBytesSetting +
                                    " is not a positive whole number of bytes");
    return value;
}

// A name beside the target that the cache's readers never list (a leading dot), unique per
// write, so that two downloads of one file do not write into each other.
fs::path TemporaryBeside(const fs::path& target) {
    static std::mt19937_64 random{std::random_device{}()};
    return target.parent_path() /
           ("." + target.filename().string() + "." + std::to_string(random()) + ".part");
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("The file cannot be written: " + path.filename().string());
}

// Removes the temporary file unless it has been moved into place.
class TemporaryFile {
  public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        std::error_code ec;
        if (!placed_) fs::remove(path_, ec);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const fs::path& path() const { return path_; }
    void MoveTo(const fs::path& target) {
        fs::rename(path_, target);
        placed_ = true;
    }

  private:
    fs::path path_;
    bool placed_ = false;
};

}  // namespace

engine::Task<bool> TarnAvatarsManager::DownloadVrmFileAsync(std::string fileName) {
    if (!AvatarCache::IsPlainFileName(fileName)) co_return false;
    fs::path cache = GetCachePath();
    fs::path target = cache / fileName;
    std::error_code ec;
    if (fs::exists(target, ec)) co_return true;

    engine::Log::Info("新着アバターを発見。ダウンロードします: " + engine::Log::Escaped(fileName));
    WebEndpoint endpoint = TarnWebRequest::AvatarDownload(fileName);
    engine::HttpRequest request;
    request.method = endpoint.method;
    request.url = GetServerUrl(endpoint.path);
    request.timeoutSeconds = endpoint.timeoutSeconds;
    request.body = engine::HttpBody::Bytes;
    request.maxBodyBytes = MaxDownloadBytes();
    request.stallSeconds = kStallSeconds;
    std::string url = request.url;
    engine::HttpResponse response = co_await engine::Http::Send(std::move(request));
    if (!TarnWebRequest::Passes(endpoint.test, response.outcome)) {
        engine::Log::Error("ダウンロード失敗 (" + url + "): " + response.error);
        co_return false;
    }

    // Nothing is stored before the file has been checked: a cut-off transfer, an error page or a
    // container that does not open would otherwise count as cached for good.
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(response.body.data()),
                                        response.body.size());
    std::vector<std::uint8_t> plaintext;
    std::span<const std::uint8_t> model = bytes;
    if (fileName.ends_with(".dat")) {
        plaintext = TarnUtil::Decrypt(bytes, TarnUtil::GetEncryptionKey());
        model = plaintext;
    } else {
        std::string why;
        if (!engine::VrmLoader::CheckGlbLayout(bytes, &why))
            throw std::runtime_error("The downloaded file " + fileName +
                                     " is not a VRM model: " + why);
    }

    // The thumbnail first, so that a model is never in place without the thumbnail it has.
    if (auto thumbnail = VrmThumbnailFixedExtractor::ExtractThumbnail(model)) {
        TemporaryFile png(TemporaryBeside(cache / AvatarCache::ThumbnailFileName(fileName)));
        VrmThumbnailFixedExtractor::SaveTextureAsPng(thumbnail, png.path());
        png.MoveTo(cache / AvatarCache::ThumbnailFileName(fileName));
    }
    TemporaryFile file(TemporaryBeside(target));
    WriteFile(file.path(), response.body);
    file.MoveTo(target);
    co_return true;
}

}  // namespace TarnSystem
